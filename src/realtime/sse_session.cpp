#include "realtime/sse_session.hpp"

#include <exception>

#include "http_client/execute_request.hpp"
#include "http_client/send_errors.hpp"
#include "realtime/session_task.hpp"
#include "realtime/sse_parser.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::realtime {
namespace {

using http_client::TransferResult;
using http_client::TransferStatus;

// The last frame of a stream that the reader ended because an event was too long.
constexpr std::string_view kEndedByReader =
    "Stream ended by Tarmel: an event was longer than 16777216 bytes";

void apply_items(StreamSession& s, std::vector<SseItem>& items) {
  for (SseItem& item : items) {
    if (item.reader_notice) {
      push_frame(s, direction::sys, item.event_type, std::move(item.data));
      continue;
    }
    if (!s.merged_text_full) {
      if (std::optional<std::string> piece = extract_stream_delta(item.data))
        append_merged_text(s, *piece);
    }
    push_incoming_frame(s, std::move(item.event_type), std::move(item.data));
  }
  items.clear();
}

// Receives the answer on the engine's strand and logs it while it arrives.
class SseSink : public http_client::BodySink {
 public:
  SseSink(SessionWriter writer, std::string url_text)
      : writer_(std::move(writer)), url_text_(std::move(url_text)) {}

  void on_head(const TransferResult& head) override {
    head_seen_ = true;
    try {
      const std::string status = status_with_reason(head.status_code);
      writer_.update([&](StreamSession& s) {
        s.status_label = "Streaming (" + status + ")";
        push_frame(s, direction::sys, "open", "Connected to " + url_text_ + " (" + status + ")");
      });
    } catch (const std::exception&) {
      // Out of memory: the body that follows shows whether the session can go on.
    }
  }

  bool on_body(std::string_view piece) override {
    try {
      parser_.feed(piece, items_);
      return writer_.update([&](StreamSession& s) { apply_items(s, items_); }) &&
             !parser_.failure();
    } catch (const std::exception&) {
      return false;  // ends the exchange as a read failure
    }
  }

  bool head_seen() const { return head_seen_; }
  // Why the reader ended the stream itself, if it did.
  const std::optional<std::string>& reader_failure() const { return parser_.failure(); }

  // The body ended (`error` empty) or reading it failed: the last event, the notice of the
  // failure, the end. `by_reader`: the reader ended the stream itself, not the server.
  void finish(const std::string& error, bool by_reader = false) {
    parser_.finish(items_);
    writer_.update([&](StreamSession& s) {
      if (!s.connected) return;
      apply_items(s, items_);
      if (!error.empty()) push_frame(s, direction::sys, "error", error);
      mark_ended(s, error.empty() ? "Stream Completed" : "Error: " + error);
      push_frame(s, direction::sys, "close",
                 by_reader ? std::string(kEndedByReader) : "Server closed SSE stream");
    });
  }

 private:
  SessionWriter writer_;
  std::string url_text_;
  SseParser parser_;
  std::vector<SseItem> items_;
  bool head_seen_ = false;
};

// A body cut short: what the client knows of the reason.
std::string read_error_text(const TransferResult& r) {
  if (r.status == TransferStatus::body_failed && !r.detail.empty())
    return "Failed reading response stream: " + r.detail;
  return http_client::exchange_error_text(r);
}

}  // namespace

http_client::ResolvedSend sse_request(http_client::ResolvedSend send) {
  const bool no_body = send.request.body.body_type == BodyType::none;
  send.request.method = no_body ? HttpMethod::GET : HttpMethod::POST;
  if (send.request.body.body_type == BodyType::multipart)
    send.request.body.body_type = BodyType::none;
  send.headers.insert(send.headers.begin(),
                      {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}});
  send.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kSseTimeLimit);
  return send;
}

boost::asio::awaitable<void> run_sse_session(http_client::ResolvedSend send,
                                             std::shared_ptr<http_client::HttpClient> client,
                                             SessionWriter writer) {
  Result<http_client::WireRequest> wire = co_await http_client::build_wire_request(*client, send);
  if (!wire.ok()) {
    writer.transition("Error: " + wire.error(), direction::sys, "error",
                      "SSE connection failed: " + wire.error(), true);
    co_return;
  }
  auto sink = std::make_shared<SseSink>(writer, send.target.href());
  TransferResult result =
      co_await client->exchange_streaming(std::move(wire.value()), send.target.host(), sink);
  if (result.status == TransferStatus::cancelled) co_return;  // stopped: the stop has the last word
  if (sink->reader_failure()) {
    sink->finish(*sink->reader_failure(), true);
  } else if (result.ok()) {
    sink->finish("");
  } else if (sink->head_seen()) {
    sink->finish(read_error_text(result));
  } else {
    const std::string text = http_client::exchange_error_text(result);
    writer.transition("Error: " + text, direction::sys, "error", "SSE connection failed: " + text,
                      true);
  }
}

std::optional<std::string> start_sse_stream(StreamTable& streams, const std::string& id,
                                            std::shared_ptr<http_client::HttpClient> client,
                                            const ApiRequest& request,
                                            const std::optional<Environment>& env) {
  streams.stop_earlier(id);
  Result<http_client::ResolvedSend> resolved = http_client::resolve_for_send(request, env);
  if (!resolved.ok()) return resolved.error();

  auto session = std::make_shared<StreamSession>();
  session->kind = "sse";
  session->status_label = "Connecting SSE...";
  const auto executor = client->executor();
  launch_session(streams, id, executor, std::move(session),
                 [send = sse_request(std::move(resolved.value())),
                  client = std::move(client)](SessionWriter writer) mutable {
                   return run_sse_session(std::move(send), std::move(client), std::move(writer));
                 });
  return std::nullopt;
}

}  // namespace tarmel::realtime
