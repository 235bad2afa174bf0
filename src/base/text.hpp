#pragma once
// Small byte-level text helpers: ASCII case, hexadecimal, standard Base64.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarmel {

char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Same length and equal bytes after folding A-Z to a-z; nothing trimmed.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);

// Lower-case hexadecimal, two digits per byte.
std::string hex_lower(std::string_view bytes);

// A count of bytes given as text (an environment variable's value): decimal digits alone,
// from 1 to 2^48; none for anything else.
std::optional<std::size_t> parse_byte_count(const char* value);

// Standard Base64 (RFC 4648 alphabet with "+" and "/") with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict standard Base64: padding required and canonical (unused bits zero), no white space.
// None when the text is not such Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tarmel
