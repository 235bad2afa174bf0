/*
 * Finds values in JSON bodies and pulls the text of a streamed answer out of one event, working on
 * a fully parsed tree; fuzz_extractors checks the direct path readers against these results.
 * body_rule parses the trimmed body, find_body_path walks the tree a step at a time through
 * step_segment (a dotted key, or an unsigned index) and step_bracket (a quoted key, or a signed
 * index through element_by_index), and extracted_text turns the value found into text.
 * extract_stream_delta tries fixed member chains in turn; first_item, member and string_of pass
 * null through, so a missing link ends a chain.
 */
#pragma once
// The tree-based readers the extractors and the stream delta used before they read paths
// straight from the text: the body parsed whole, then looked up. Kept word for word as the
// oracle of fuzz_extractors.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace tarmel::reference {
namespace json = tarmel::json;

inline bool all_digits(std::string_view s) {
  // An empty text is rejected, so "" or a lone "+" never reads as index 0.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

inline std::optional<std::size_t> parse_digits(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::size_t v = 0;
  // A run of digits too long for size_t fails here and gives no value.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An element chosen by a bracketed index text: "+n", "-n" (from the end) or "n".
inline const json::Value* element_by_index(const json::Value& current, std::string_view text) {
  const json::Array* array = current.as_array();
  if (array == nullptr || text.empty()) return nullptr;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || negative) text.remove_prefix(1);
  const std::optional<std::size_t> n = parse_digits(text);
  if (!n) return nullptr;
  // "-0" falls through and picks the first element. With five elements, "-2" picks index 3, "-5"
  // index 0, and "-6" nothing.
  if (negative && *n != 0) {
    if (*n > array->size()) return nullptr;
    return &(*array)[array->size() - *n];
  }
  return *n < array->size() ? &(*array)[*n] : nullptr;
}

// A dotted key segment: a member of an object, or an unsigned index into an array.
inline const json::Value* step_segment(const json::Value& current, std::string_view segment) {
  // On an object the segment is a key as written, digits included: "0" looks up the member "0".
  if (const json::Object* object = current.as_object()) return object->find(segment);
  if (current.is_array()) {
    // A dotted index may carry "+" but not "-", so "a.-1" finds nothing. Negative indexes work
    // only inside brackets.
    if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
    const std::optional<std::size_t> n = parse_digits(segment);
    if (n && *n < current.as_array()->size()) return &(*current.as_array())[*n];
  }
  return nullptr;
}

// A bracket step starting at path[pos] == '['. On success moves `pos` past the "]".
inline const json::Value* step_bracket(const json::Value& current, std::string_view path,
                                       std::size_t& pos) {
  std::size_t i = pos + 1;
  if (i < path.size() && (path[i] == '"' || path[i] == '\'')) {
    const char quote = path[i++];
    std::string key;
    bool closed = false;
    while (i < path.size()) {
      const char c = path[i++];
      if (c == '\\' && i < path.size()) {
        key.push_back(path[i++]);
      } else if (c == quote) {
        closed = true;
        break;
      } else {
        key.push_back(c);
      }
    }
    // The "]" must follow the closing quote at once: a space between them fails the step.
    if (!closed || i >= path.size() || path[i] != ']') return nullptr;
    const json::Object* object = current.as_object();
    if (object == nullptr) return nullptr;
    pos = i + 1;
    return object->find(key);
  }
  // An unquoted bracket takes everything up to the first "]", trimmed, so "[ -1 ]" picks the last
  // element.
  const std::size_t close = path.find(']', i);
  if (close == std::string_view::npos) return nullptr;
  pos = close + 1;
  return element_by_index(current, trim(path.substr(i, close - i)));
}

inline const json::Value* find_body_path(const json::Value& root, std::string_view path) {
  path = trim(path);
  if (path.empty()) return nullptr;
  // A leading "$" is dropped, and "$" alone returns the root.
  if (path.front() == '$') path.remove_prefix(1);
  const json::Value* current = &root;
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '.') {
      ++pos;
      // A trailing dot ends the walk, so "a." finds the same value as "a".
      if (pos == path.size()) break;
    }
    if (path[pos] == '[') {
      current = step_bracket(*current, path, pos);
    } else {
      std::size_t end = path.find_first_of(".[", pos);
      if (end == std::string_view::npos) end = path.size();
      current = step_segment(*current, path.substr(pos, end - pos));
      pos = end;
    }
    if (current == nullptr) return nullptr;
  }
  return current;
}

inline std::optional<std::string> extracted_text(const json::Value& value) {
  switch (value.kind()) {
    // A JSON null gives no text, the same as a path that finds nothing.
    case json::Value::Kind::null:
      return std::nullopt;
    case json::Value::Kind::string:
      return *value.as_string();
    default:
      // Numbers, booleans, arrays and objects come back as compact JSON: the number 3 gives "3".
      return json::to_compact(value);
  }
}

// One body rule: the trimmed body parsed as bytes, then the path looked up.
inline std::optional<std::string> body_rule(std::string_view body, std::string_view path) {
  // Only the body is trimmed. A body that does not parse gives no text.
  auto parsed = json::parse_slice(trim(body));
  if (!parsed) return std::nullopt;
  const json::Value* v = find_body_path(*parsed, path);
  if (v == nullptr) return std::nullopt;
  return extracted_text(*v);
}

inline const json::Value* first_item(const json::Value* v) {
  if (v == nullptr) return nullptr;
  const json::Array* a = v->as_array();
  return a == nullptr || a->empty() ? nullptr : &a->front();
}

inline const json::Value* member(const json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->get(key) : nullptr;
}

inline const std::string* string_of(const json::Value* v) {
  return v != nullptr ? v->as_string() : nullptr;
}

inline std::optional<std::string> extract_stream_delta(std::string_view text) {
  // The end marker must match exactly, with no white space around it.
  if (text == "[DONE]") return std::nullopt;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Only an object event is parsed. The text is handed to the parser untrimmed.
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  auto parsed = json::parse_str(text);
  if (!parsed) return std::nullopt;
  const json::Value* root = &parsed.value();
  // The chains are tried in order: choices[0].delta.content, then delta.text, then
  // candidates[0].content.parts[0].text, then response. The first string found wins, and a chain
  // ending in a non-string value moves on to the next.
  if (const std::string* s =
          string_of(member(member(first_item(member(root, "choices")), "delta"), "content")))
    return *s;
  if (const std::string* s = string_of(member(member(root, "delta"), "text"))) return *s;
  const json::Value* parts =
      member(member(first_item(member(root, "candidates")), "content"), "parts");
  if (const std::string* s = string_of(member(first_item(parts), "text"))) return *s;
  if (const std::string* s = string_of(member(root, "response"))) return *s;
  return std::nullopt;
}

}  // namespace tarmel::reference
