#pragma once
// Percent-encode sets of the URL Standard and the encoders over UTF-8 bytes.

#include <string>
#include <string_view>

namespace tarmel::url::detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `c`, or "%XX" (upper-case hex) when it is in the set.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

int hex_digit_value(char c);

}  // namespace tarmel::url::detail
