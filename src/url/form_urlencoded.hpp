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

// One name or value as the parser reads it: "+" read as a space, percent escapes decoded (a
// malformed escape stays as written), bytes that are not valid UTF-8 replaced by U+FFFD.
std::string form_urlencoded_decode(std::string_view part);

// The pairs the text holds: its non-empty pieces between "&".
std::size_t form_urlencoded_count(std::string_view input);

// Splits at "&" (empty pieces skipped), each piece at its first "=" (none: empty value), both
// sides decoded as above; each pair is handed to `each(std::string&& name, std::string&&
// value)` in order, with no list built.
template <class F>
void form_urlencoded_each(std::string_view input, F&& each) {
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      each(form_urlencoded_decode(piece.substr(0, eq)), form_urlencoded_decode(value));
    }
    start = end + 1;
  }
}

// The same pairs as a list.
std::vector<QueryPair> form_urlencoded_parse(std::string_view input);

// Percent-decodes bytes ("%41" → "A"); a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view input);

}  // namespace tarmel::url
