#pragma once
// File-name slug for exported files: keeps Unicode letters and digits, "_" and "-", letter
// case included; runs of other characters become one "-".

#include <cstddef>
#include <string>
#include <string_view>

namespace tarmel {

// Letters/digits (Alphabetic, Nd, Nl, No), "_" and "-" are kept; any other character is a
// separator: dropped while the output is empty or right after a separator dash, else one "-".
// Trailing dashes are removed at the end; an empty result gives `fallback`.
// "Orders API 2024" → "Orders-API-2024", "a - b" → "a---b", "-x-" → "-x".
std::string export_file_slug(std::string_view name, std::string_view fallback);

// The longest file name a file system takes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The suggested name of an exported file: the slug followed by `extension`, the slug cut at a
// character boundary (and of its trailing dashes) so that the whole fits kMaxFileNameBytes.
std::string export_file_name(std::string_view name, std::string_view fallback,
                             std::string_view extension);

}  // namespace tarmel
