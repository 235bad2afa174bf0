// WebSocket and Server-Sent Events sessions: start, poll, send, stop.
#include "json/write.hpp"
#include "realtime/sse_session.hpp"
#include "realtime/stream_table.hpp"
#include "realtime/websocket_session.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "runtime/blocking.hpp"

namespace tarmel::rpc {
namespace {

Answer outcome_answer(const std::optional<std::string>& error) {
  if (!error) return ok_true();
  return JsonAnswer().boolean("ok", false).text("error", *error).finish();
}

void write_frame(json::CompactWriter& w, const realtime::StreamFrame& f) {
  w.begin_object();
  w.u64_field("seq", f.seq);
  w.string_field("direction", f.direction);
  w.string_field("event_type", f.event_type);
  w.string_field("timestamp", f.timestamp);
  w.u64_field("elapsed_ms", f.elapsed_ms);
  w.u64_field("size_bytes", f.size_bytes);
  w.string_field("data", f.data);
  w.end_object();
}

// The bytes of the reply's JSON, at most.
std::size_t poll_reply_size(const realtime::StreamPollReply& r) {
  std::size_t size = 256 + json::string_size(r.status_label) + json::string_size(r.merged_text);
  for (const realtime::StreamFrame& f : r.new_frames) size += realtime::frame_json_size(f);
  return size;
}

std::string poll_reply_json(const realtime::StreamPollReply& r) {
  std::string body;
  body.reserve(poll_reply_size(r));
  json::CompactWriter w(body);
  w.begin_object();
  w.bool_field("exists", r.exists);
  w.string_field("kind", r.kind);
  w.bool_field("connected", r.connected);
  w.string_field("status_label", r.status_label);
  w.u64_field("elapsed_ms", r.elapsed_ms);
  w.u64_field("total_frames", r.total_frames);
  w.string_field("merged_text", r.merged_text);
  if (r.merged_text_from) {
    w.u64_field("merged_text_from", *r.merged_text_from);
    w.u64_field("merged_text_bytes", r.merged_text_bytes);
  }
  w.key("new_frames");
  w.begin_array();
  for (const realtime::StreamFrame& f : r.new_frames) write_frame(w, f);
  w.end_array();
  w.end_object();
  return body;
}

// A poll answer larger than this is written on the blocking pool, so that the connection's
// loop serves its other connections meanwhile.
constexpr std::size_t kWrittenAside = std::size_t{1} << 20;

}  // namespace

void add_stream_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add("POST", "/rpc/stream/start", [state](std::string_view body) {
    auto req = parse_stream_start_rpc(body);
    if (!req) return invalid_json();
    const std::optional<Environment> env = state->store.active_environment();
    if (req->kind == "ws") {
      return outcome_answer(realtime::start_websocket_stream(
          state->streams, req->session_id, state->http_client->executor(), req->request, env));
    }
    return outcome_answer(realtime::start_sse_stream(state->streams, req->session_id,
                                                     state->http_client, req->request, env));
  });

  // The answer is bounded, but may still be tens of megabytes (a frame of control characters
  // goes whole): one that large is written off the connection's loop.
  table.add_async(
      "POST", "/rpc/stream/poll", [state](std::string_view body) -> boost::asio::awaitable<Answer> {
        auto req = parse_stream_poll_rpc(body);
        if (!req) co_return invalid_json();
        realtime::StreamPollReply reply = realtime::poll_stream_events(
            state->streams, req->session_id, req->after_seq, req->merged_text_from);
        if (poll_reply_size(reply) < kWrittenAside)
          co_return json_answer(200, poll_reply_json(reply));
        auto write = [reply = std::move(reply)] { return poll_reply_json(reply); };
        std::string text =
            co_await runtime::run_blocking(state->http_client->blocking_pool(), std::move(write));
        co_return json_answer(200, std::move(text));
      });

  table.add_quick("POST", "/rpc/stream/send", [state](std::string_view body) {
    auto req = parse_stream_send_rpc(body);
    if (!req) return invalid_json();
    return outcome_answer(
        realtime::send_stream_message(state->streams, req->session_id, std::move(req->message)));
  });

  // Always {"ok":true}: an unreadable body or an unknown id stops nothing.
  table.add_quick("POST", "/rpc/stream/stop", [state](std::string_view body) {
    if (auto req = parse_stream_stop_rpc(body))
      realtime::stop_stream(state->streams, req->session_id);
    return ok_true();
  });
}

}  // namespace tarmel::rpc
