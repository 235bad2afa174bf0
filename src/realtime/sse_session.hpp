#pragma once
// Server-Sent Events sessions: a streaming HTTP request over the shared client whose answer
// is logged event by event while it arrives.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "http_client/http_client.hpp"
#include "http_client/send_pipeline.hpp"
#include "model/collection.hpp"
#include "model/request.hpp"
#include "realtime/piece_queue.hpp"
#include "realtime/stream_table.hpp"

namespace tarmel::realtime {

// How long one event stream may last, from connecting to the end of its body.
inline constexpr std::chrono::seconds kSseTimeLimit{3600};

// Stops a session under `id`, builds the URL (its errors are the start's: "URL trống — …",
// "URL không hợp lệ (…): …"), creates the session "Connecting SSE...", starts its task on
// the client's executor and enters it under `id`.
std::optional<std::string> start_sse_stream(StreamTable& streams, const std::string& id,
                                            std::shared_ptr<http_client::HttpClient> client,
                                            const ApiRequest& request,
                                            const std::optional<Environment>& env);

// The request an event stream sends: GET without a body, else POST (a multipart form is sent
// as a POST without a body); Accept: text/event-stream and Cache-Control: no-cache before
// the request's own header rows; the long time limit.
http_client::ResolvedSend sse_request(http_client::ResolvedSend send);

// The session's task (exposed for tests): sends, logs the head, then every event.
boost::asio::awaitable<void> run_sse_session(http_client::ResolvedSend send,
                                             std::shared_ptr<http_client::HttpClient> client,
                                             SessionWriter writer);

// The reading side of a session's task (exposed for tests): logs the head and the events of the
// blocks `queue` holds, until its end item, giving the worker back between any two steps.
boost::asio::awaitable<void> read_queued_stream(std::shared_ptr<PieceQueue> queue,
                                                SessionWriter writer, std::string url_text);

}  // namespace tarmel::realtime
