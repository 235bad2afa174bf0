#pragma once
// What the two kinds of session share: status texts and how their task is started.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <string>

#include "realtime/stream_session.hpp"
#include "realtime/stream_table.hpp"

namespace tarmel::realtime {

// "101 Switching Protocols", "404 Not Found"; "{code} <unknown status code>" for a code
// without a standard reason phrase.
std::string status_with_reason(long code);

// The end callback of a session's task: a task that ended by an exception (a fault, or
// memory exhausted) leaves its session "Error: {what}" instead of connected for ever.
std::function<void(std::exception_ptr)> ended_abnormally(SessionWriter writer);

// Spawns the task `make_task(writer)` on `executor` (its writer bound to the task's abort
// handle), stores the handle in the session, then enters the session under `id` (the two
// locks one after the other). The task may log before the session is entered. When the
// page's stop for `id` came first, the session is entered stopped and no task starts.
void launch_session(StreamTable& streams, const std::string& id,
                    const boost::asio::any_io_executor& executor,
                    std::shared_ptr<StreamSession> session,
                    const std::function<boost::asio::awaitable<void>(SessionWriter)>& make_task);

}  // namespace tarmel::realtime
