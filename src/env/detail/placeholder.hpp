#pragma once
// Finding "{{…}}" placeholders: from an opening "{{" to the first "}}" after it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarmel::env::detail {

struct Placeholder {
  std::size_t open;        // offset of "{{"
  std::size_t end;         // offset just after "}}"
  std::string_view inner;  // the text between the braces, untrimmed
};

// The next placeholder starting at or after `pos`; none when there is no "{{" or when the
// next "{{" has no closing "}}" after it.
inline std::optional<Placeholder> next_placeholder(std::string_view text, std::size_t pos) {
  const std::size_t open = text.find("{{", pos);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find("}}", open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  return Placeholder{open, close + 2, text.substr(open + 2, close - open - 2)};
}

// Inner texts holding a "{" or a line feed are never treated as variable names.
inline bool holds_brace_or_line_feed(std::string_view s) {
  return s.find_first_of("{\n") != std::string_view::npos;
}

}  // namespace tarmel::env::detail
