// Fuzzes the Server-Sent Events reader and the delta reader as a server feeds them. The body
// is fed whole and again in pieces cut by the first input bytes: both give the same items,
// which equal those of a plain line reader written here over the whole body's text (a
// character cut between pieces is joined, never replaced). Every item and every text piece is
// valid UTF-8, and the delta reader finds the piece a walk of the parsed tree finds.
// The second opinion is the event-stream interpretation of the HTML standard, written below
// from its text character by character: on every body inside the framing both rules share
// (each line blank, a comment, or a data, event, id or retry field with its colon; no lone CR;
// no byte order mark; event names without white space at their ends; no name left for the
// next event by a blank line without data, which this reader keeps and the standard drops),
// the events are the standard's, except that an event whose blank line never came is given
// at the end (the standard drops it).
//
// Input: four bytes of piece sizes (1 to 64, used in turn), then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "json/parse.hpp"
#include "json/utf8.hpp"
#include "realtime/sse_parser.hpp"

namespace {

using tarmel::realtime::SseItem;

struct Item {
  bool notice = false;
  std::string type;
  std::string data;
  bool operator==(const Item&) const = default;
};

std::vector<Item> plain(std::vector<SseItem>&& items) {
  std::vector<Item> out;
  for (SseItem& i : items)
    out.push_back({i.reader_notice, std::move(i.event_type), std::move(i.data)});
  return out;
}

// The line rules, applied to the whole body's text at once.
std::vector<Item> reference_read(std::string_view body) {
  const std::string text = tarmel::json::to_utf8_lossy(body);
  std::vector<Item> out;
  std::string name = "message";
  std::string data;
  bool has_data = false;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    std::string_view line(text.data() + start, lf - start);
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (has_data) out.push_back({false, std::exchange(name, "message"), std::exchange(data, {})});
      has_data = false;
    } else if (line.front() == ':') {
    } else if (line.starts_with("event:")) {
      name = tarmel::realtime::event_name_of(line.substr(6));
    } else if (line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (has_data) data += '\n';
      data.append(value);
      has_data = true;
    } else if (line.starts_with("id:") || line.starts_with("retry:")) {
    } else {
      out.push_back({false, "chunk", std::string(line)});
    }
  }
  if (has_data) out.push_back({false, name, data});
  return out;
}

// The standard's interpretation, step by step: the stream decoded as UTF-8 (a leading BOM
// dropped), lines ended by CR LF, LF or CR; a blank line dispatches; a line starting with ':'
// is ignored; otherwise the field name is up to the first ':' (the whole line without one)
// and the value after it, less one leading space. "event" sets the type buffer, "data"
// appends the value and a LF to the data buffer, "id" and "retry" set no event field, other
// names are ignored. Dispatch: with an empty data buffer both buffers are emptied and
// nothing is given; else one trailing LF is removed and the event has the type buffer's
// value, or "message" when it is empty. At the end, pending data is dropped. `pending`
// tells whether data was left when the stream ended.
struct Standard {
  std::vector<Item> events;
  std::optional<Item> pending;
};

Standard standard_read(std::string_view body) {
  std::string text = tarmel::json::to_utf8_lossy(body);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  Standard out;
  std::string type, data, line;
  auto dispatch = [&] {
    if (data.empty()) {
      type.clear();
      return;
    }
    if (data.back() == '\n') data.pop_back();
    out.events.push_back({false, type.empty() ? "message" : type, data});
    type.clear();
    data.clear();
  };
  auto process = [&](const std::string& l) {
    if (l.empty()) return dispatch();
    if (l[0] == ':') return;
    const std::size_t colon = l.find(':');
    const std::string name = l.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : l.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (name == "event") {
      type = value;
    } else if (name == "data") {
      data += value;
      data += '\n';
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      process(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!data.empty()) {
    if (data.back() == '\n') data.pop_back();
    out.pending = Item{false, type.empty() ? "message" : type, data};
  }
  return out;
}

// Inside the framing both rules share (see the top of the file).
bool shared_framing(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return false;
  const std::string text = tarmel::json::to_utf8_lossy(body);
  std::size_t start = 0;
  bool named = false, has_data = false;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    std::string_view line(text.data() + start, lf - start);
    start = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return false;
    if (line.empty()) {
      if (named && !has_data) return false;  // the reader keeps the name for the next event
      named = has_data = false;
      continue;
    }
    has_data = has_data || line.starts_with("data:");
    if (line.front() == ':' || line.starts_with("data:") || line.starts_with("id:") ||
        line.starts_with("retry:"))
      continue;
    if (!line.starts_with("event:")) return false;
    named = true;
    std::string_view name = line.substr(6);
    if (name.starts_with(' ')) name.remove_prefix(1);
    if (name.empty() || name.size() > tarmel::realtime::kMaxEventName) return false;
    for (const unsigned char c : {name.front(), name.back()})
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c >= 0x80) return false;
  }
  return text.find('\r', start) == std::string::npos;
}

// The reader keeps what it holds to the body's text: lines, the event's data and the items
// (a byte may become three, U+FFFD). "y\n" is a chunk item of its own (72 bytes with its two
// strings), in a vector that grows by doubling.
constexpr tarmel::fuzz::CostBound kSseCost{{128, 16 * tarmel::fuzz::KiB},
                                           {96, 16 * tarmel::fuzz::KiB}};

const tarmel::json::Value* member(const tarmel::json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->get(key) : nullptr;
}

const tarmel::json::Value* first(const tarmel::json::Value* v) {
  const tarmel::json::Array* a = v != nullptr ? v->as_array() : nullptr;
  return a == nullptr || a->empty() ? nullptr : &a->front();
}

// The piece by a walk of the whole tree: choices[0].delta.content, delta.text,
// candidates[0].content.parts[0].text, response; the first that is a string.
std::optional<std::string> reference_delta(std::string_view text) {
  if (text == "[DONE]") return std::nullopt;
  auto parsed = tarmel::json::parse_str(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const tarmel::json::Value* root = &parsed.value();
  const tarmel::json::Value* paths[] = {
      member(member(first(member(root, "choices")), "delta"), "content"),
      member(member(root, "delta"), "text"),
      member(first(member(member(first(member(root, "candidates")), "content"), "parts")), "text"),
      member(root, "response"),
  };
  for (const tarmel::json::Value* v : paths) {
    if (v != nullptr && v->as_string() != nullptr) return *v->as_string();
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t* cuts = data;
  const std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);

  tarmel::realtime::SseParser whole_parser;
  std::vector<SseItem> whole_items =
      tarmel::fuzz::measured("fuzz_sse", "SseParser (whole)", body.size(), kSseCost, [&] {
        std::vector<SseItem> items;
        whole_parser.feed(body, items);
        whole_parser.finish(items);
        return items;
      });
  const std::vector<Item> whole = plain(std::move(whole_items));

  tarmel::realtime::SseParser piece_parser;
  std::vector<SseItem> piece_items =
      tarmel::fuzz::measured("fuzz_sse", "SseParser (pieces)", body.size(), kSseCost, [&] {
        std::vector<SseItem> items;
        std::size_t at = 0;
        for (std::size_t k = 0; at < body.size(); ++k) {
          const std::size_t n = 1 + cuts[k % 4] % 64;
          piece_parser.feed(body.substr(at, n), items);
          at += std::min(n, body.size() - at);
        }
        piece_parser.finish(items);
        return items;
      });
  CHECK(plain(std::move(piece_items)) == whole);
  CHECK(!whole_parser.failure() && !piece_parser.failure());

  CHECK(whole == reference_read(body));
  if (shared_framing(body)) {
    Standard standard = standard_read(body);
    if (standard.pending) standard.events.push_back(*standard.pending);
    CHECK(whole == standard.events);
  }
  for (const Item& item : whole) {
    CHECK(tarmel::json::is_valid_utf8(item.type) && tarmel::json::is_valid_utf8(item.data));
    const std::optional<std::string> piece = tarmel::realtime::extract_stream_delta(item.data);
    CHECK(piece == reference_delta(item.data));
    if (piece) CHECK(tarmel::json::is_valid_utf8(*piece));
  }
  // Any text as one payload, not only what the framing made of it.
  if (tarmel::json::is_valid_utf8(body))
    CHECK(tarmel::realtime::extract_stream_delta(body) == reference_delta(body));
  return 0;
}
