#pragma once
// The work of POST /rpc/send with the send itself passed in, so that the route's handling of
// every way a send can end is the same whatever runs the exchange.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "http_client/send_with_refresh.hpp"
#include "rpc/answer.hpp"
#include "rpc/app_state.hpp"
#include "rpc/send_services.hpp"

namespace tarmel::rpc {

// Runs one send of `request` over `services`: its outcome or its error text.
using SendRunner = std::function<boost::asio::awaitable<Result<http_client::SendOutcome>>(
    std::shared_ptr<StoreSendServices> services, ApiRequest request)>;

// Decodes the body, runs the send as a task that /rpc/cancel can abort, records the history
// entry and answers. Only a send aborted by a cancel is answered "Request cancelled"; a send
// that ended in an exception is answered as a failed send with the exception's text, which
// is also written to stderr.
boost::asio::awaitable<Answer> answer_send(std::shared_ptr<AppState> state, std::string_view body,
                                           SendRunner run);

}  // namespace tarmel::rpc
