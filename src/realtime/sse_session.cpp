#include "realtime/sse_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <stdexcept>

#include "http_client/content_decoder.hpp"
#include "http_client/execute_request.hpp"
#include "http_client/send_errors.hpp"
#include "realtime/piece_queue.hpp"
#include "realtime/session_task.hpp"
#include "realtime/sse_parser.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::realtime {
namespace {

using http_client::ContentDecoder;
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

// Decoded bytes one decoding step of the reader makes, at most.
constexpr std::size_t kReadStep = std::size_t{256} << 10;
// Text the reader parses and logs, at most, between two yields of its task: well under a
// millisecond of work, so that whatever else waits for the worker runs between two steps.
constexpr std::size_t kParseStep = std::size_t{4} << 10;

// Bytes the layers of a stream's coding may make or skip, together, before an event (or a line
// outside the framing) is complete: each layer may make four times an event's largest data, room
// for its text with the field names and line ends of short lines.
std::size_t event_work_bound(std::size_t layers) {
  return layers * 4 * kMaxPendingEvent;
}

// The reader stopped the stream: the bytes could not be decoded, or an event was too long.
struct ReaderStop : std::runtime_error {
  ReaderStop(const std::string& text, bool by_reader)
      : std::runtime_error(text), by_reader(by_reader) {}
  bool by_reader;
};

// Lets the runtime run what waits for it; an abort of the task surfaces here.
boost::asio::awaitable<void> yield() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// Reads the answer in the session's own task: undoes its Content-Encoding, splits lines, makes
// events and logs them, a bounded step at a time. The engine only queues the wire bytes.
class SseReader {
 public:
  SseReader(SessionWriter writer, std::string url_text)
      : writer_(std::move(writer)), url_text_(std::move(url_text)) {}

  void on_head(const PieceQueue::Item& head) {
    head_seen_ = true;
    const http_client::DecodePlan plan = http_client::decode_plan(head.headers, head.status_code);
    layers_ = plan.layers.size();
    if (!plan.layers.empty()) decoder_.emplace(plan.layers, event_work_bound(layers_));
    const std::string status = status_with_reason(head.status_code);
    writer_.update([&](StreamSession& s) {
      s.status_label = "Streaming (" + status + ")";
      push_frame(s, direction::sys, "open", "Connected to " + url_text_ + " (" + status + ")");
      if (!plan.unknown.empty())
        push_frame(s, direction::sys, "note", http_client::undecoded_note(plan.unknown));
    });
    if (plan.too_many)
      throw ReaderStop("Failed reading response stream: " + http_client::too_many_codings_text(),
                       false);
  }

  // One piece of wire bytes; `last`: the body ended after it. The worker is given back before
  // each block and each decoding step too: while blocks wait in the queue, the reader would
  // otherwise hold its worker for as long as the server keeps sending.
  boost::asio::awaitable<void> read(std::string_view wire, bool last) {
    if (!decoder_) {
      co_await yield();
      co_await parse_in_steps(wire);
      co_return;
    }
    decoder_->give(wire, last);
    if (!out_) out_ = std::make_unique_for_overwrite<char[]>(kReadStep);
    for (;;) {
      co_await yield();
      std::size_t written = 0;
      const auto st = decoder_->step(out_.get(), kReadStep, written);
      co_await parse_in_steps(std::string_view(out_.get(), written));
      if (st == ContentDecoder::Status::over_bound)
        throw ReaderStop("Failed reading response stream: decoding made more than " +
                             std::to_string(event_work_bound(1)) +
                             " bytes per coding without completing an event",
                         false);
      if (st == ContentDecoder::Status::failed ||
          (last && st == ContentDecoder::Status::needs_input))
        throw ReaderStop("Failed reading response stream: error decoding response body (" +
                             decoder_->error() + ")",
                         false);
      if (st == ContentDecoder::Status::ended) co_return;
      if (st == ContentDecoder::Status::needs_input) co_return;
    }
  }

  bool head_seen() const { return head_seen_; }
  bool decodes() const { return decoder_.has_value(); }

  // The body ended (`error` empty) or reading it failed: the last event, the notice of the
  // failure, the end. `by_reader`: the reader ended the stream itself, not the server.
  void finish(const std::string& error, bool by_reader = false) {
    if (!by_reader) parser_.finish(items_);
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
  boost::asio::awaitable<void> parse_in_steps(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at += kParseStep) {
      if (at > 0) co_await yield();
      parse(text.substr(at, kParseStep));
    }
  }

  void parse(std::string_view text) {
    if (text.empty()) return;
    parser_.feed(text, items_);
    if (decoder_ && !items_.empty())
      decoder_->set_work_bound(decoder_->work() + event_work_bound(layers_));
    if (!writer_.update([&](StreamSession& s) { apply_items(s, items_); }))
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    if (parser_.failure()) throw ReaderStop(*parser_.failure(), true);
  }

  SessionWriter writer_;
  std::string url_text_;
  SseParser parser_;
  std::vector<SseItem> items_;
  std::optional<ContentDecoder> decoder_;
  std::unique_ptr<char[]> out_;
  std::size_t layers_ = 0;
  bool head_seen_ = false;
};

// The session's reading side: takes what the engine queued until the exchange ends.
boost::asio::awaitable<void> read_stream(std::shared_ptr<PieceQueue> queue, SseReader& reader) {
  try {
    for (;;) {
      PieceQueue::Item item = co_await queue->next();
      switch (item.kind) {
        case PieceQueue::Item::Kind::head:
          reader.on_head(item);
          break;
        case PieceQueue::Item::Kind::bytes:
          co_await reader.read(item.bytes, false);
          break;
        case PieceQueue::Item::Kind::end:
          // A coded body must have come to its end too.
          if (item.whole && reader.decodes()) co_await reader.read({}, true);
          co_return;
      }
    }
  } catch (...) {
    // The exchange must not wait for bytes nobody reads (it ends at its next piece, or now).
    queue->stop();
    throw;
  }
}

boost::asio::awaitable<TransferResult> run_exchange(http_client::HttpClient& client,
                                                    http_client::WireRequest wire, std::string host,
                                                    std::shared_ptr<PieceQueue> queue) {
  TransferResult result =
      co_await client.exchange_streaming(std::move(wire), std::move(host), queue);
  queue->close(result.ok());
  co_return result;
}

// A body cut short: what the client knows of the reason.
std::string read_error_text(const TransferResult& r) {
  if (r.status == TransferStatus::body_failed && !r.detail.empty())
    return "Failed reading response stream: " + r.detail;
  return http_client::exchange_error_text(r);
}

}  // namespace

boost::asio::awaitable<void> read_queued_stream(std::shared_ptr<PieceQueue> queue,
                                                SessionWriter writer, std::string url_text) {
  SseReader reader(std::move(writer), std::move(url_text));
  co_await read_stream(std::move(queue), reader);
}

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
  const auto executor = co_await boost::asio::this_coro::executor;
  auto queue = std::make_shared<PieceQueue>(executor);
  SseReader reader(writer, send.target.href());
  // The exchange and the reading run side by side; the reader stopping ends the exchange.
  auto [order, exchange_error, result, read_error] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(
              executor, run_exchange(*client, std::move(wire.value()), send.target.host(), queue),
              boost::asio::deferred),
          boost::asio::co_spawn(executor, read_stream(queue, reader), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one_error(), boost::asio::use_awaitable);
  (void)order;
  if (exchange_error) std::rethrow_exception(exchange_error);
  if (read_error) {
    try {
      std::rethrow_exception(read_error);
    } catch (const ReaderStop& stop) {
      reader.finish(stop.what(), stop.by_reader);
      co_return;
    } catch (const boost::system::system_error&) {
      if (result.status != TransferStatus::cancelled) throw;
    }
  }
  if (result.status == TransferStatus::cancelled) co_return;  // stopped: the stop has the last word
  if (result.ok()) {
    reader.finish("");
  } else if (reader.head_seen()) {
    reader.finish(read_error_text(result));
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
