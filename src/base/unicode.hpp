#pragma once
// Unicode helpers over UTF-8 text: White_Space trimming, full lower-casing and the
// letter-or-digit classes.

#include <string>
#include <string_view>

namespace tarmel {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Removes White_Space characters at both ends / the start / the end. The result is a view
// into `s`. Bytes that are not valid UTF-8 are never removed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Empty after trimming.
bool is_blank(std::string_view s);

// Full, language-independent Unicode lower-case mapping of the whole text (final sigma and
// "İ" → "i̇" included). Ill-formed UTF-8 is kept as it is.
std::string to_lower_full(std::string_view s);

// A letter or digit in the Unicode sense: the Alphabetic property, or the general categories
// Nd, Nl and No.
bool is_alphanumeric(char32_t c);

// One character decoded from UTF-8.
struct Utf8Char {
  char32_t value;      // U+FFFD when not valid
  std::size_t length;  // bytes consumed: the sequence, or the maximal ill-formed subpart
  bool valid;
};

// Decodes the UTF-8 sequence at s[pos] (pos < s.size()). An ill-formed sequence gives U+FFFD
// and the length of its maximal subpart, so that replacing each one with U+FFFD is the
// standard lossy decoding.
Utf8Char decode_utf8(std::string_view s, std::size_t pos);

// Appends the UTF-8 encoding of `c` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t c);

}  // namespace tarmel
