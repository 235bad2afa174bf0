/*
 * Parses body-extractor path text into json::Path steps and turns a reached JSON value into
 * extractor text. parse_body_path walks the trimmed path after an optional "$". It hands dotted
 * segments to segment_step and "[" to bracket_step, which moves the shared position past "]". One
 * failed bracket step rejects the whole path.
 */
#include "env/body_path.hpp"

#include <charconv>
#include <cstdint>

#include "base/unicode.hpp"
#include "json/compact_text.hpp"

namespace tarmel::env {
namespace {

std::optional<std::uint64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits that overflow 64 bits give an error here, so a huge index is refused rather than
  // wrapped.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A bracketed index: "+n", "-n" (from the end) or "n". "-0" is the first element.
std::optional<json::ArrayIndex> bracket_index(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || negative) text.remove_prefix(1);
  const std::optional<std::uint64_t> n = parse_digits(text);
  if (!n) return std::nullopt;
  // The from-end flag is set only for a nonzero negative, so "-0" reads as index 0 from the start
  // and "-2" as the second element from the end.
  return json::ArrayIndex{*n, negative && *n != 0};
}

// A dotted segment: the member of that key, or on an array the element its digits name
// (an optional "+" first, no "-").
json::PathStep segment_step(std::string_view segment) {
  // The key is taken before the "+" is stripped, so "+1" looks up member "+1" on an object and
  // element 1 on an array.
  json::PathStep step{std::string(segment), std::nullopt};
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (const std::optional<std::uint64_t> n = parse_digits(segment))
    step.index = json::ArrayIndex{*n, false};
  return step;
}

// A bracket step starting at path[pos] == '['; on success `pos` is past the "]".
std::optional<json::PathStep> bracket_step(std::string_view path, std::size_t& pos) {
  std::size_t i = pos + 1;
  if (i < path.size() && (path[i] == '"' || path[i] == '\'')) {
    const char quote = path[i++];
    std::string key;
    bool closed = false;
    while (i < path.size()) {
      const char c = path[i++];
      // A backslash copies the next character literally, so \' puts a quote in the key.
      if (c == '\\' && i < path.size()) {
        key.push_back(path[i++]);
      } else if (c == quote) {
        closed = true;
        break;
      } else {
        key.push_back(c);
      }
    }
    // The closing quote must be followed directly by "]"; ['a' ] or an unclosed quote rejects the
    // path.
    if (!closed || i >= path.size() || path[i] != ']') return std::nullopt;
    pos = i + 1;
    return json::PathStep{std::move(key), std::nullopt};
  }
  const std::size_t close = path.find(']', i);
  if (close == std::string_view::npos) return std::nullopt;
  pos = close + 1;
  // The bracket text is trimmed, so "[ 2 ]" reads as index 2.
  std::optional<json::ArrayIndex> index = bracket_index(trim(path.substr(i, close - i)));
  if (!index) return std::nullopt;
  return json::PathStep{std::nullopt, *index};
}

}  // namespace

std::optional<json::Path> parse_body_path(std::string_view path) {
  path = trim(path);
  if (path.empty()) return std::nullopt;
  if (path.front() == '$') path.remove_prefix(1);
  json::Path steps;
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '.') {
      ++pos;
      // A dot at the very end is dropped. A dot followed by another dot falls to the segment
      // branch with an empty segment, giving the empty-key step.
      if (pos == path.size()) break;
    }
    if (path[pos] == '[') {
      std::optional<json::PathStep> step = bracket_step(path, pos);
      if (!step) return std::nullopt;
      steps.push_back(std::move(*step));
    } else {
      std::size_t end = path.find_first_of(".[", pos);
      if (end == std::string_view::npos) end = path.size();
      steps.push_back(segment_step(path.substr(pos, end - pos)));
      pos = end;
    }
  }
  return steps;
}

std::optional<std::string> extracted_text(const json::Found& value, json::InputKind kind,
                                          const json::CancelCheck& cancelled) {
  switch (value.kind) {
    case json::FoundKind::null:
      return std::nullopt;
    case json::FoundKind::string:
      return json::string_text(value.json, kind, cancelled);
    default:
      return json::compact_text(value.json, kind, cancelled);
  }
}

}  // namespace tarmel::env
