#pragma once
// One GET over an HTTP engine of its own (never the shared client), for the manifest and the
// package.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "http_client/transfer_result.hpp"
#include "http_client/wire_request.hpp"

namespace tarmel::updater {

// "Tarmel/" and the running version.
std::string updater_user_agent();

struct FetchOptions {
  std::chrono::milliseconds total_timeout;
  std::vector<http_client::WireHeader> headers;
  std::size_t max_body_bytes = 0;
  std::size_t expected_body_bytes = 0;
};

// The exchange's result; a failure only when the engine itself could not be built (its text).
boost::asio::awaitable<Result<http_client::TransferResult>> fetch(std::string url,
                                                                  FetchOptions options);

// "404 Not Found": the status, a space and its standard reason phrase (the number alone when
// the code has none).
std::string status_with_reason(long code);

}  // namespace tarmel::updater
