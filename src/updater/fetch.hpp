#pragma once
// One GET over an HTTP engine of its own (never the shared client), for the manifest and the
// package.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "http_client/transfer_result.hpp"
#include "http_client/wire_request.hpp"
#include "url/url.hpp"

namespace tarmel::updater {

// "Tarmel/" and the running version.
std::string updater_user_agent();

// Whether a redirect may be followed to this address.
using AddressRule = std::function<bool(const url::Url&)>;

struct FetchOptions {
  std::chrono::milliseconds total_timeout;
  std::vector<http_client::WireHeader> headers;
  std::size_t max_body_bytes = 0;
  AddressRule redirect_allowed;  // every redirect's target must pass it
};

// Sends the GET to the serialisation of `url` (never the text it was read from: the address
// that goes out is the one that was checked). A redirect's target is parsed the same way and
// followed at its serialisation when `redirect_allowed` accepts it; otherwise the exchange
// ends with `redirect_failed`, no head and a detail naming the target. A failure only when
// the engine itself could not be built (its text).
boost::asio::awaitable<Result<http_client::TransferResult>> fetch(const url::Url& url,
                                                                  FetchOptions options);

// What goes on the wire for a parsed address: its serialisation without the fragment.
std::string wire_address(const url::Url& url);

// The check a redirect passes through: the target parsed and judged by `allowed`, its
// serialisation when accepted, else "redirect to {target} is not an allowed update address".
Result<std::string> check_redirect(const std::string& target, const AddressRule& allowed);

// "404 Not Found": the status, a space and its standard reason phrase (the number alone when
// the code has none).
std::string status_with_reason(long code);

}  // namespace tarmel::updater
