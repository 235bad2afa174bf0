#pragma once
// Takes the program out of an update package: a small ZIP reader over the archive in memory
// (stored and deflate entries, CRC-32 checked; no ZIP64, data descriptors, encryption or
// multi-disk archives).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarmel::updater {

// The entry chosen: the first, in central directory order, whose name in ASCII lower case
// ends with this (a folder prefix or any other text before it is allowed).
inline constexpr std::string_view kExeEntrySuffix = "tarmel";

// The largest program unpacked, the same limit as the package's download: an entry that
// says it is larger is refused before anything is decoded.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{512} << 20;

// The program's entry as the central directory describes it, its data in place.
struct ZipEntry {
  std::uint16_t method = 0;  // 0 stored, 8 deflate (the only two accepted)
  std::uint32_t crc32 = 0;
  std::uint32_t uncompressed_size = 0;
  std::string_view data;  // the compressed bytes inside the archive
};

// Finds the program's entry and checks everything but its data, or gives the archive's error
// text. Nothing is decoded yet. An entry that cannot be the program is refused: a symbolic
// link or a directory (by its Unix mode or its MS-DOS attributes), an empty entry and one
// larger than kMaxUnpackedBytes.
Result<ZipEntry> find_update_exe(std::string_view archive);

// Receives the decoded bytes piece by piece; false stops decoding (a failed write).
using ZipSink = std::function<bool(std::string_view piece)>;

// Decodes the entry into `sink` in pieces of at most 1 MiB, then checks its length and
// CRC-32. True when every piece was taken and the entry is whole, false when the sink
// stopped; an archive error (deflate, size, CRC-32) as its text.
Result<bool> decode_zip_entry(const ZipEntry& entry, const ZipSink& sink);

// Both steps into memory: the executable's bytes, or the archive's error text.
Result<std::string> extract_update_exe(std::string_view archive);

// "ZIP DEFLATE decompression failed: " and the inflater's text.
std::string zip_deflate_error(std::string_view inflater_error);

}  // namespace tarmel::updater
