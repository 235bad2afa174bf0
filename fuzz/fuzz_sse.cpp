// Fuzzes the Server-Sent Events reader and the delta reader as a server feeds them. The body
// is fed whole and again in pieces cut by the first input bytes: both give the same items,
// which equal those of a plain line reader written here over the whole body's text (a
// character cut between pieces is joined, never replaced). Every item and every text piece is
// valid UTF-8, and the delta reader finds the piece a walk of the parsed tree finds.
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
  std::vector<SseItem> whole_items;
  whole_parser.feed(body, whole_items);
  whole_parser.finish(whole_items);
  const std::vector<Item> whole = plain(std::move(whole_items));

  tarmel::realtime::SseParser piece_parser;
  std::vector<SseItem> piece_items;
  std::size_t at = 0;
  for (std::size_t k = 0; at < body.size(); ++k) {
    const std::size_t n = 1 + cuts[k % 4] % 64;
    piece_parser.feed(body.substr(at, n), piece_items);
    at += std::min(n, body.size() - at);
  }
  piece_parser.finish(piece_items);
  CHECK(plain(std::move(piece_items)) == whole);
  CHECK(!whole_parser.failure() && !piece_parser.failure());

  CHECK(whole == reference_read(body));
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
