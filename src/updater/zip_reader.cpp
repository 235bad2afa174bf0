/*
 * Finds and unpacks the program entry of a ZIP archive held in memory. find_update_exe scans
 * backwards for the end record and walks the central directory to the first entry whose
 * lower-cased name ends with kExeEntrySuffix. It then checks that entry's local header, payload
 * bounds, method and kind, and returns a ZipEntry whose data is a view into the archive, so the
 * archive must outlive it. decode_zip_entry streams that data, stored or inflated, to the sink
 * through feed while keeping a running CRC-32, and compares length and checksum at the end.
 * extract_update_exe chains the two steps with a sink that appends to a string.
 */
#include "updater/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "json/utf8.hpp"

namespace tarmel::updater {
namespace {

// Record signatures as u32_at reads them (little-endian), and the fixed sizes of the end, central
// and local records before their variable-length fields.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 65535;

// Little-endian reads with no bounds check of their own: callers must make sure that at + 1 (or at
// + 3 for u32_at) lies inside b.
std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2))
                                                         << 16;
}

// The name is made UTF-8 and only its ASCII letters are lower-cased before the suffix test, so
// "Bin/TARMEL" matches while non-ASCII letters are compared as they are.
bool ends_with_exe_suffix(std::string_view raw_name) {
  std::string name = json::to_utf8_lossy(raw_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name.size() >= kExeEntrySuffix.size() && name.ends_with(kExeEntrySuffix);
}

struct CentralEntry {
  std::string name;  // as UTF-8, for the messages
  std::uint16_t made_by = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t uncompressed = 0;
  std::uint32_t local_offset = 0;
};

// Why the chosen entry cannot be the program, if it cannot: what the archive's writer says
// it is (a link's data is the text of its target, a directory has none), or its size.
std::optional<std::string> not_a_program(const CentralEntry& e) {
  const std::string quoted = "ZIP entry '" + e.name + "'";
  // Unix and macOS writers keep the file's mode in the high half of the attributes.
  const unsigned host = e.made_by >> 8;
  const std::uint32_t mode = e.external_attributes >> 16;
  // The high byte of "version made by" names the host (3 Unix, 19 macOS); 0170000 masks the
  // file-type bits of the mode. For any other host the type stays 0, so only the MS-DOS directory
  // bit 0x10 can flag a directory.
  const std::uint32_t type = (host == 3 || host == 19) ? (mode & 0170000) : 0;
  if (type == 0120000) return quoted + " is a symbolic link, not a program.";
  if (type == 0040000 || (e.external_attributes & 0x10) != 0)
    return quoted + " is a directory, not a program.";
  // These are the central directory's claimed sizes; decode_zip_entry later checks the real output
  // against the same uncompressed size.
  if (e.uncompressed == 0) return quoted + " is empty.";
  if (e.uncompressed > kMaxUnpackedBytes) {
    return quoted + " is too large (over " + std::to_string(kMaxUnpackedBytes) +
           " bytes unpacked).";
  }
  return std::nullopt;
}

// 1 MiB: the most handed to the sink at once, and the upper size of the inflate output buffer.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Hands the data to the sink in pieces, with the running CRC-32; false when the sink stopped.
bool feed(const ZipSink& sink, std::string_view bytes, uLong& crc) {
  // Empty input never calls the sink, leaves crc as it was and gives true.
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kPiece);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    if (!sink(piece)) return false;
    bytes.remove_prefix(piece.size());
  }
  return true;
}

// Raw DEFLATE to the end of the stream, at most `limit` bytes out (one more than the
// directory allows is enough to know the stream is too long). Gives false when the sink
// stopped, an error text for a broken stream.
Result<bool> inflate_into(std::string_view in, std::size_t limit, const ZipSink& sink,
                          std::size_t& produced, uLong& crc) {
  z_stream zs{};
  // A negative window size selects raw DEFLATE with no zlib header or trailer, which is how ZIP
  // stores method 8.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    return fail(zip_deflate_error(zs.msg != nullptr ? zs.msg : "cannot start the inflater"));
  }
  // The buffer is limit capped at 1 MiB but at least 1 byte, so a small entry does not get a full
  // piece.
  std::string buffer(std::min(kPiece, std::max<std::size_t>(limit, 1)), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  std::size_t in_left = in.size();
  std::string error;
  bool sink_ok = true;
  for (;;) {
    // avail_in is an unsigned int, so larger input is offered in slices of up to 1 GiB, each
    // refilled once zlib has used up the previous one.
    if (zs.avail_in == 0 && in_left > 0) {
      zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      in_left -= zs.avail_in;
    }
    // The caller passes limit = size + 1, so reaching it means the stream gave more than the
    // directory claims. The loop stops there and the caller's size check reports the mismatch.
    if (produced >= limit) break;  // more output than the directory allows
    const std::size_t room = std::min(buffer.size(), limit - produced);
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = room - zs.avail_out;
    produced += got;
    if (got > 0 && !feed(sink, std::string_view(buffer.data(), got), crc)) {
      sink_ok = false;
      break;
    }
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR alone only means no progress this round. Once every input byte has been offered,
    // it means the data ended before its end marker.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0) {
      error = "unexpected end of the compressed data";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error = zs.msg != nullptr ? zs.msg : "invalid compressed data";
      break;
    }
  }
  // Reached on every path after a successful init: stream end, sink stop and broken data.
  inflateEnd(&zs);
  if (!error.empty()) return fail(zip_deflate_error(error));
  // A sink that stopped is reported as false rather than as an error, even when the stream was not
  // finished.
  return sink_ok;
}

}  // namespace

std::string zip_deflate_error(std::string_view inflater_error) {
  return "ZIP DEFLATE decompression failed: " + std::string(inflater_error);
}

Result<ZipEntry> find_update_exe(std::string_view archive) {
  const std::size_t size = archive.size();
  // 22 bytes is an end record with no comment, the smallest possible archive.
  if (size < kEndSize) return fail("Archive is too small to be a valid ZIP.");

  // The end record: the highest offset that holds its signature, a comment of up to 65,535
  // bytes allowed after it.
  std::size_t end_at = std::string_view::npos;
  const std::size_t lowest =
      size > kEndSize + kMaxCommentSize ? size - kEndSize - kMaxCommentSize : 0;
  // The first check is at size - 22 (the + 1 is consumed by the post-decrement) and the scan goes
  // down to lowest, so the last signature in the file wins. For example, a 100-byte file is
  // scanned from offset 78 down to 0.
  for (std::size_t at = size - kEndSize + 1; at-- > lowest;) {
    if (u32_at(archive, at) == kEndSignature) {
      end_at = at;
      break;
    }
  }
  if (end_at == std::string_view::npos)
    return fail("ZIP End-of-Central-Directory signature not found.");

  // In the end record, offset 10 holds the total entry count and offset 16 the central directory's
  // start offset.
  const std::uint16_t entries = u16_at(archive, end_at + 10);
  std::size_t at = u32_at(archive, end_at + 16);
  std::optional<CentralEntry> chosen;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Each header is bounds-checked before any field is read; testing at > size first keeps size -
    // at from wrapping around.
    if (at > size || size - at < kCentralSize || u32_at(archive, at) != kCentralSignature)
      return fail("Corrupt ZIP Central Directory header.");
    const std::size_t name_len = u16_at(archive, at + 28);
    const std::size_t extra_len = u16_at(archive, at + 30);
    const std::size_t comment_len = u16_at(archive, at + 32);
    // Only the name must fit. The extra and comment lengths just step to the next header, which
    // the next pass checks.
    if (size - at - kCentralSize < name_len) return fail("Truncated ZIP entry filename.");
    const std::string_view name = archive.substr(at + kCentralSize, name_len);
    if (ends_with_exe_suffix(name)) {
      // Central header fields: 4 version made by, 38 external attributes, 10 method, 16 CRC-32, 20
      // compressed size, 24 uncompressed size, 42 local header offset, in the order of
      // CentralEntry's members.
      chosen = CentralEntry{json::to_utf8_lossy(name), u16_at(archive, at + 4),
                            u32_at(archive, at + 38),  u16_at(archive, at + 10),
                            u32_at(archive, at + 16),  u32_at(archive, at + 20),
                            u32_at(archive, at + 24),  u32_at(archive, at + 42)};
      // The walk ends at the first match, so entries after it are never read.
      break;
    }
    at += kCentralSize + name_len + extra_len + comment_len;
  }
  if (!chosen) {
    return fail("Entry ending with '" + std::string(kExeEntrySuffix) +
                "' not found in update ZIP.");
  }

  const std::size_t local = chosen->local_offset;
  if (local > size || size - local < kLocalSize || u32_at(archive, local) != kLocalSignature)
    return fail("Invalid ZIP Local File Header.");
  // The data follows the local header's own name (offset 26) and extra (offset 28) lengths, which
  // may differ from those in the central directory.
  const std::size_t data_at =
      local + kLocalSize + u16_at(archive, local + 26) + u16_at(archive, local + 28);
  if (data_at > size || size - data_at < chosen->compressed)
    return fail("Truncated ZIP compressed payload.");
  // Only stored (0) and deflate (8) are decoded by decode_zip_entry.
  if (chosen->method != 0 && chosen->method != 8)
    return fail("Unsupported ZIP compression method: " + std::to_string(chosen->method));
  // The entry's kind and size are judged only after its archive structure has passed every check
  // above.
  if (auto refusal = not_a_program(*chosen)) return fail(std::move(*refusal));
  return ZipEntry{chosen->method, chosen->crc, chosen->uncompressed,
                  archive.substr(data_at, chosen->compressed)};
}

Result<bool> decode_zip_entry(const ZipEntry& entry, const ZipSink& sink) {
  // crc32_z with a null buffer gives the initial CRC value.
  uLong crc = crc32_z(0, nullptr, 0);
  std::size_t produced = 0;
  if (entry.method == 0) {
    // Stored data must be exactly the claimed size before any of it reaches the sink.
    if (entry.data.size() != entry.uncompressed_size)
      return fail("ZIP uncompressed size mismatch.");
    // A sink that stopped gives false with no size or CRC check.
    if (!feed(sink, entry.data, crc)) return false;
    produced = entry.data.size();
  } else {
    auto inflated =
        inflate_into(entry.data, std::size_t{entry.uncompressed_size} + 1, sink, produced, crc);
    if (!inflated) return inflated;
    if (!*inflated) return false;
  }
  // This catches both short and over-long deflate output; the CRC is compared only when the length
  // is right.
  if (produced != entry.uncompressed_size) return fail("ZIP uncompressed size mismatch.");
  if (crc != entry.crc32) return fail("ZIP entry CRC-32 checksum mismatch.");
  return true;
}

Result<std::string> extract_update_exe(std::string_view archive) {
  auto entry = find_update_exe(archive);
  if (!entry) return fail(entry.error());
  std::string out;
  // Reserving the claimed size is bounded, since find_update_exe has already refused anything over
  // kMaxUnpackedBytes.
  out.reserve(std::size_t{entry->uncompressed_size});
  // The sink never stops, so decoded is either true or an archive error.
  auto decoded = decode_zip_entry(*entry, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!decoded) return fail(decoded.error());
  return out;
}

}  // namespace tarmel::updater
