/*
 * Renders a value the reader met as the "found" part of an error text. Booleans, integers and
 * floats are shown with their kind named, and strings are quoted with special bytes escaped.
 */
#include "json/found.hpp"

#include <cmath>

#include "json/detail/float_text.hpp"
#include "json/write.hpp"

namespace tarmel::json {

std::string found_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}

std::string found_u64(std::uint64_t n) {
  return "integer `" + std::to_string(n) + "`";
}

std::string found_i64(std::int64_t n) {
  return "integer `" + std::to_string(n) + "`";
}

std::string found_f64(double x) {
  std::string s = "floating point `";
  // NaN and the infinities get fixed words, and the digit writer is given only finite values.
  // Finite values use the plain form, so 1e16 shows as "10000000000000000.0".
  if (std::isnan(x)) {
    s += "NaN";
  } else if (std::isinf(x)) {
    s += x < 0 ? "-inf" : "inf";
  } else {
    detail::append_float_plain(s, x);
  }
  s += '`';
  return s;
}

std::string found_string(std::string_view text) {
  std::string s = "string \"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char hex[] = "0123456789abcdef";
          s += "\\u{";
          if (c >= 0x10) s += hex[c >> 4];
          s += hex[c & 0xF];
          s += '}';
        } else {
          s += ch;
        }
    }
  }
  s += '"';
  return s;
}

}  // namespace tarmel::json
