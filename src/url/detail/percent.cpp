/*
 * Decides which bytes a percent-encode set covers, appends bytes either as they are or as "%XX",
 * and turns "%XX" escapes back into bytes. The encoders and the decoder both take their hex digits
 * and their set tests from the helpers here.
 */
#include "url/detail/percent.hpp"

#include "url/form_urlencoded.hpp"

namespace tarmel::url::detail {

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Every set contains these bytes, so the switch below only decides printable ASCII from space to
  // "~".
  if (c < 0x20 || c >= 0x7F) return true;  // C0 controls, DEL and every non-ASCII byte
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      // Userinfo takes in the whole Path set; the range "[" to "^" adds "[", "\", "]" and "^".
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  // Only an EncodeSet value outside the listed enumerators gets here, and such a byte is encoded.
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  // High nibble, then low nibble: 0xE9 gives 14 → "E" and 9 → "9", so "%E9".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The -1 result lets percent_decode tell a malformed escape from a digit.
  return -1;
}

}  // namespace tarmel::url::detail

namespace tarmel::url {

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must exist: "%4" at the end or "%zz" is copied byte by byte; "%41" gives 4 << 4
    // | 1 = 0x41, "A".
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = detail::hex_digit_value(input[i + 1]);
      const int lo = detail::hex_digit_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        // Skips both digits; the loop's ++i passes the last one.
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

}  // namespace tarmel::url
