#include "updater/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "json/utf8.hpp"

namespace tarmel::updater {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxCommentSize = 65535;

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) | static_cast<std::uint32_t>(u16_at(b, at + 2))
                                                         << 16;
}

bool ends_with_exe_suffix(std::string_view raw_name) {
  std::string name = json::to_utf8_lossy(raw_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name.size() >= kExeEntrySuffix.size() && name.ends_with(kExeEntrySuffix);
}

struct Entry {
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t uncompressed = 0;
  std::uint32_t local_offset = 0;
};

// Raw DEFLATE into a buffer reserved for `expected` bytes; one byte past it is enough to
// know the stream is longer than the directory says.
Result<std::string> inflate_raw(std::string_view in, std::size_t expected) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    return fail(zip_deflate_error(zs.msg != nullptr ? zs.msg : "cannot start the inflater"));
  }
  std::string out;
  const std::size_t limit = expected + 1;
  out.reserve(limit);
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  std::size_t in_left = in.size();
  int rc = Z_OK;
  std::string error;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && in_left > 0) {
      zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      in_left -= zs.avail_in;
    }
    if (out.size() >= limit) break;  // more output than the directory allows
    const std::size_t before = out.size();
    const std::size_t room = std::min(kChunk, limit - before);
    out.resize(before + room);  // within the reserved capacity: no reallocation
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(before + (room - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_left == 0) {
      error = "unexpected end of the compressed data";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error = zs.msg != nullptr ? zs.msg : "invalid compressed data";
      break;
    }
  }
  inflateEnd(&zs);
  if (!error.empty()) return fail(zip_deflate_error(error));
  return out;
}

}  // namespace

std::string zip_deflate_error(std::string_view inflater_error) {
  return "ZIP DEFLATE decompression failed: " + std::string(inflater_error);
}

Result<std::string> extract_update_exe(std::string_view archive) {
  const std::size_t size = archive.size();
  if (size < kEndSize) return fail("Archive is too small to be a valid ZIP.");

  // The end record: the highest offset that holds its signature, a comment of up to 65,535
  // bytes allowed after it.
  std::size_t end_at = std::string_view::npos;
  const std::size_t lowest =
      size > kEndSize + kMaxCommentSize ? size - kEndSize - kMaxCommentSize : 0;
  for (std::size_t at = size - kEndSize + 1; at-- > lowest;) {
    if (u32_at(archive, at) == kEndSignature) {
      end_at = at;
      break;
    }
  }
  if (end_at == std::string_view::npos)
    return fail("ZIP End-of-Central-Directory signature not found.");

  const std::uint16_t entries = u16_at(archive, end_at + 10);
  std::size_t at = u32_at(archive, end_at + 16);
  std::optional<Entry> chosen;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at > size || size - at < kCentralSize || u32_at(archive, at) != kCentralSignature)
      return fail("Corrupt ZIP Central Directory header.");
    const std::size_t name_len = u16_at(archive, at + 28);
    const std::size_t extra_len = u16_at(archive, at + 30);
    const std::size_t comment_len = u16_at(archive, at + 32);
    if (size - at - kCentralSize < name_len) return fail("Truncated ZIP entry filename.");
    if (ends_with_exe_suffix(archive.substr(at + kCentralSize, name_len))) {
      chosen = Entry{u16_at(archive, at + 10), u32_at(archive, at + 16), u32_at(archive, at + 20),
                     u32_at(archive, at + 24), u32_at(archive, at + 42)};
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
  const std::size_t data_at =
      local + kLocalSize + u16_at(archive, local + 26) + u16_at(archive, local + 28);
  if (data_at > size || size - data_at < chosen->compressed)
    return fail("Truncated ZIP compressed payload.");
  const std::string_view data = archive.substr(data_at, chosen->compressed);

  std::string out;
  if (chosen->method == 0) {
    out.assign(data);
  } else if (chosen->method == 8) {
    auto inflated = inflate_raw(data, chosen->uncompressed);
    if (!inflated) return inflated;
    out = std::move(*inflated);
  } else {
    return fail("Unsupported ZIP compression method: " + std::to_string(chosen->method));
  }
  if (out.size() != chosen->uncompressed) return fail("ZIP uncompressed size mismatch.");
  if (crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size()) != chosen->crc)
    return fail("ZIP entry CRC-32 checksum mismatch.");
  return out;
}

}  // namespace tarmel::updater
