/*
 * Checks and repairs UTF-8 text. to_utf8_lossy returns the input unchanged when is_valid_utf8
 * accepts it. Otherwise it rebuilds the text one sequence at a time from decode_utf8, putting
 * U+FFFD in place of each invalid one.
 */
#include "rpc/detail/utf8_lossy.hpp"

#include "base/unicode.hpp"

namespace tarmel::rpc::detail {

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // runs of ASCII are the common case
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (c.valid) {
      out.append(s.substr(i, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // The loop advances by c.length even for an invalid sequence, so it relies on decode_utf8
    // giving a length of at least one.
    i += c.length;
  }
  return out;
}

}  // namespace tarmel::rpc::detail
