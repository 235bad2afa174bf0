#pragma once
// application/x-www-form-urlencoded, as the URL Standard defines it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace tarmel::url {

// Byte serialiser: ASCII letters, digits, "*", "-", ".", "_" kept, space as "+", every other
// byte as "%" and two upper-case hexadecimal digits.
void form_urlencode_append(std::string& out, std::string_view bytes);
std::string form_urlencode(std::string_view bytes);

// "name=value" pairs joined by "&".
std::string form_urlencoded_serialize(std::span<const QueryPair> pairs);

// Splits at "&" (empty pieces skipped), each piece at its first "=" (none: empty value), "+"
// read as a space, percent escapes decoded (a malformed escape stays as written), bytes that
// are not valid UTF-8 replaced by U+FFFD.
std::vector<QueryPair> form_urlencoded_parse(std::string_view input);

// Percent-decodes bytes ("%41" → "A"); a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view input);

}  // namespace tarmel::url
