/*
 * Turns a Server-Sent Events body, fed piece by piece, into items. feed holds back an unfinished
 * UTF-8 character in carry_, appends the rest lossily to pending_ and hands each complete line to
 * handle_line, which builds the current event's name and data; a blank line makes dispatch emit
 * it. searched_ lets a later feed skip text already scanned for a line feed. Once failure_ is set,
 * feed reads nothing more, and finish only clears the buffers.
 */
#include "realtime/sse_parser.hpp"

#include <array>

#include "base/unicode.hpp"
#include "json/compact_text.hpp"
#include "json/path_reader.hpp"
#include "json/utf8.hpp"

namespace tarmel::realtime {
namespace {

constexpr std::string_view kLineTooLong = "Line longer than 1048576 bytes: passed on as a chunk";
constexpr std::string_view kEventTooLong = "Event longer than 16777216 bytes: stream ended";

// Both bounds are inclusive.
bool in_range(unsigned char c, unsigned char lo, unsigned char hi) {
  return c >= lo && c <= hi;
}

// Where a piece may stand, in the order they are tried: choices[0].delta.content,
// delta.text, candidates[0].content.parts[0].text, response.
const std::array<json::Path, 4>& delta_paths() {
  auto key = [](const char* k) { return json::PathStep{std::string(k), std::nullopt}; };
  const json::PathStep first{std::nullopt, json::ArrayIndex{0, false}};
  // The paths are built once, on the first call, and shared by every later call.
  static const std::array<json::Path, 4> paths = {
      json::Path{key("choices"), first, key("delta"), key("content")},
      json::Path{key("delta"), key("text")},
      json::Path{key("candidates"), first, key("content"), key("parts"), first, key("text")},
      json::Path{key("response")},
  };
  return paths;
}

}  // namespace

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // Looks back at most three bytes, since a lead byte starts at most a four-byte character.
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const auto lead = static_cast<unsigned char>(bytes[n - k]);
    if (in_range(lead, 0x80, 0xBF)) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (in_range(lead, 0xC2, 0xDF)) {
      need = 2;
    } else if (in_range(lead, 0xE0, 0xEF)) {
      need = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
      need = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (need <= k) return 0;  // complete, or not a lead byte at all
    // The second byte must lie in the lead's narrowed range: E0 80, ED A0 or F4 90 can never
    // become valid, so they give 0 and pass on at once instead of being held back.
    if (k >= 2 && !in_range(static_cast<unsigned char>(bytes[n - k + 1]), lo, hi)) return 0;
    // For bytes ending E2 82: k=1 finds a continuation byte; k=2 finds lead E2, need 3 > 2, and 82
    // lies in 80..BF, so 2 bytes are held back.
    return k;  // later bytes are continuation bytes (checked by the loop)
  }
  return 0;
}

std::string event_name_of(std::string_view value) {
  value = trim(value);
  if (value.size() <= kMaxEventName) return std::string(value);
  std::size_t cut = kMaxEventName;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  std::string name(value.substr(0, cut));
  name += "<event name cut: " + std::to_string(value.size()) + " bytes>";
  return name;
}

void SseParser::feed(std::string_view bytes, std::vector<SseItem>& out) {
  if (failure_) return;
  std::string joined;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    joined.append(bytes);
    bytes = joined;
    carry_.clear();
  }
  // Only text up to the held-back tail is converted; carry_ is joined to the next piece.
  const std::size_t tail = incomplete_utf8_tail(bytes);
  json::append_utf8_lossy(pending_, bytes.substr(0, bytes.size() - tail));
  carry_.assign(bytes.substr(bytes.size() - tail));

  std::size_t start = 0;
  for (;;) {
    // Starting at searched_ skips text a previous call already scanned and found no line feed in.
    const std::size_t lf = pending_.find('\n', std::max(start, searched_));
    if (lf == std::string::npos) break;
    std::string_view line(pending_.data() + start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    handle_line(line, out);
    start = lf + 1;
    if (failure_) {
      pending_.clear();
      searched_ = 0;
      return;
    }
  }
  // The rest holds no line feed, so a later search starts after it.
  pending_.erase(0, start);
  searched_ = pending_.size();
  // The unfinished line goes out as a chunk followed by a reader notice; reading goes on, and the
  // rest of that line arrives as a new line.
  if (pending_.size() > kMaxPendingLine) {
    out.push_back({false, "chunk", std::move(pending_)});
    out.push_back({true, "error", std::string(kLineTooLong)});
    pending_.clear();
    searched_ = 0;
  }
}

void SseParser::finish(std::vector<SseItem>& out) {
  if (has_data_ && !failure_) dispatch(out);
  pending_.clear();
  carry_.clear();
  searched_ = 0;
}

void SseParser::handle_line(std::string_view line, std::vector<SseItem>& out) {
  if (line.empty()) {
    if (has_data_) dispatch(out);
  } else if (line.front() == ':') {
    // a comment
  } else if (line.size() >= 6 && line.starts_with("event:")) {
    event_name_ = event_name_of(line.substr(6));
  } else if (line.starts_with("data:")) {
    std::string_view value = line.substr(5);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The limit counts the line feed that would join this line; swapping with an empty string also
    // releases data_'s storage.
    if (data_.size() + value.size() + (has_data_ ? 1 : 0) > kMaxPendingEvent) {
      std::string().swap(data_);
      has_data_ = false;
      failure_ = std::string(kEventTooLong);
      return;
    }
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (line.starts_with("id:") || (line.size() >= 6 && line.starts_with("retry:"))) {
    // not used
  } else {
    out.push_back({false, "chunk", std::string(line)});
  }
}

void SseParser::dispatch(std::vector<SseItem>& out) {
  has_data_ = false;
  // The name returns to "message" and the data empties for the next event.
  out.push_back({false, std::exchange(event_name_, "message"), std::exchange(data_, {})});
}

std::optional<std::string> extract_stream_delta(std::string_view text) {
  // Only an exact match counts; "[DONE]" with spaces around it goes on to the object check.
  if (text == "[DONE]") return std::nullopt;
  // Only a JSON object can hold a piece; anything else is not worth parsing.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  // One walk over the text, nothing built: it costs about what a plain-text event of the same
  // size costs, whatever the text holds.
  const json::PathRead read = json::read_paths(text, json::InputKind::text, delta_paths());
  // A walk that did not reach its end gives none, even if a path was found before it stopped.
  if (read.stop != json::PathRead::Stop::done) return std::nullopt;
  for (const std::optional<json::Found>& found : read.found) {
    if (found && found->kind == json::FoundKind::string)
      return json::string_text(found->json, json::InputKind::text);
  }
  return std::nullopt;
}

}  // namespace tarmel::realtime
