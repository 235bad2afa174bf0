#pragma once

#include <string>
#include <string_view>

namespace tarmel::rpc::detail {

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence (its maximal subpart) replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);

}  // namespace tarmel::rpc::detail
