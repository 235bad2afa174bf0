#pragma once
// Takes the program out of an update package: a small ZIP reader over the archive in memory
// (stored and deflate entries, CRC-32 checked; no ZIP64, data descriptors, encryption or
// multi-disk archives).

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarmel::updater {

// The entry chosen: the first, in central directory order, whose name in ASCII lower case
// ends with this (a folder prefix or any other text before it is allowed).
inline constexpr std::string_view kExeEntrySuffix = "tarmel";

// The bytes of the executable entry, or the archive's error text.
Result<std::string> extract_update_exe(std::string_view archive);

// "ZIP DEFLATE decompression failed: " and the inflater's text.
std::string zip_deflate_error(std::string_view inflater_error);

}  // namespace tarmel::updater
