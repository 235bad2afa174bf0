#pragma once
// Reading a Server-Sent Events body as it arrives: bytes to text (a character split between
// two pieces is joined), text to lines, lines to events. Servers that send one JSON object
// per line without the event framing give one "chunk" per line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::realtime {

// A line that has not ended after this many bytes is passed on as a "chunk" as it stands.
inline constexpr std::size_t kMaxPendingLine = std::size_t{1} << 20;
// An event name longer than this many bytes keeps only its start (cut between characters)
// and a marker with its full length: a name is held by every frame of its event, outside
// the data's budgets.
inline constexpr std::size_t kMaxEventName = 256;
// The data lines of one event (line feeds between them included) may hold this many bytes;
// past it the reader gives up on the stream (see SseParser::failure).
inline constexpr std::size_t kMaxPendingEvent = std::size_t{16} << 20;

struct SseItem {
  // A notice of the reader itself ("sys"/"error") rather than something the server sent.
  bool reader_notice = false;
  std::string event_type;  // the event's name, or "chunk" for a line outside the framing
  std::string data;
};

class SseParser {
 public:
  // Reads one piece of the body; the items it completes are appended to `out` in order.
  void feed(std::string_view bytes, std::vector<SseItem>& out);
  // The body ended: an event whose data lines are complete is dispatched; text after the
  // last line feed is dropped.
  void finish(std::vector<SseItem>& out);

  // Set once an event's data lines went past kMaxPendingEvent: the text of the failure. The
  // event is dropped and nothing more is read; what came before it was already given.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void handle_line(std::string_view line, std::vector<SseItem>& out);
  void dispatch(std::vector<SseItem>& out);

  std::string carry_;         // the start of a UTF-8 character whose rest is still to come
  std::string pending_;       // text not yet split into lines
  std::size_t searched_ = 0;  // pending_ holds no line feed before this offset
  std::string event_name_ = "message";
  std::string data_;  // the event's data lines so far, joined by line feeds
  bool has_data_ = false;
  std::optional<std::string> failure_;
};

// The text piece of one payload of a streamed AI answer: choices[0].delta.content,
// delta.text, candidates[0].content.parts[0].text or response, the first that is a string.
// None for "[DONE]", for text that is not a JSON object, or when none of them matches.
std::optional<std::string> extract_stream_delta(std::string_view text);

// How many bytes at the end of `bytes` (0 to 3) start a UTF-8 character that is not
// complete yet but may still become valid.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// The event name an "event:" line gives (its value trimmed, without "event:"), cut to
// kMaxEventName bytes with a marker when longer.
std::string event_name_of(std::string_view value);

}  // namespace tarmel::realtime
