#include "realtime/session_task.hpp"

#include "http_client/status_text.hpp"
#include "runtime/abort.hpp"

namespace tarmel::realtime {

std::string status_with_reason(long code) {
  std::string text = std::to_string(code);
  text += ' ';
  const std::string_view phrase = http_client::standard_reason_phrase(code);
  text += phrase.empty() ? std::string_view("<unknown status code>") : phrase;
  return text;
}

std::function<void(std::exception_ptr)> ended_abnormally(SessionWriter writer) {
  return [writer = std::move(writer)](std::exception_ptr e) {
    if (!e) return;
    std::string what = "internal error";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    try {
      writer.transition("Error: " + what, direction::sys, "error", what, true);
    } catch (...) {
      // Nothing more can be reported.
    }
  };
}

void launch_session(StreamTable& streams, const std::string& id,
                    const boost::asio::any_io_executor& executor,
                    std::shared_ptr<StreamSession> session,
                    const std::function<boost::asio::awaitable<void>(SessionWriter)>& make_task) {
  session->budget = streams.budget();
  // The page's stop came before this start: the session enters stopped and never connects.
  if (streams.insert_if_stopped(id, session)) return;
  runtime::AbortHandle handle;
  SessionWriter writer(session, handle);
  runtime::spawn_abortable(executor, handle, make_task(writer), ended_abnormally(writer));
  {
    std::lock_guard lock(session->mutex);
    session->task = handle;
  }
  try {
    streams.insert(id, std::move(session));  // a stop that came meanwhile stops it here
  } catch (...) {
    handle.abort();  // no task runs without its entry in the table
    throw;
  }
}

}  // namespace tarmel::realtime
