/*
 * Compresses a whole buffer in one call with zlib, Brotli or Zstandard, and encode picks the
 * compressor for a Coding. Each function sizes its output from the library's worst-case bound,
 * compresses into it and shrinks it to the bytes written. It throws std::runtime_error when the
 * library reports a failure.
 */
#pragma once
// Bytes compressed the way a server sends them, for tests that decode them.

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "http_client/content_decoder.hpp"

namespace tarmel::http_client::testing {

// zlib's deflate with `window`: 31 gzip, 15 zlib, -15 bare deflate data.
inline std::string zlib_compress(std::string_view bytes, int window) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, window, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound plus a margin leaves room for the whole stream, so a single deflate call with
  // Z_FINISH has to reach Z_STREAM_END.
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string brotli_compress(std::string_view bytes) {
  // size goes in as the room in out and comes back as the compressed length; quality 5 with a
  // 2^22-byte window.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 64;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli");
  out.resize(size);
  return out;
}

inline std::string zstd_compress(std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

inline std::string encode(std::string_view bytes, Coding c) {
  switch (c) {
    case Coding::gzip:
      // 31 is a 15-bit window plus 16 for the gzip wrapper; the deflate coding below gets the zlib
      // wrapper (15), not bare deflate data.
      return zlib_compress(bytes, 31);
    case Coding::deflate:
      return zlib_compress(bytes, 15);
    case Coding::br:
      return brotli_compress(bytes);
    case Coding::zstd:
      return zstd_compress(bytes);
  }
  return {};
}

}  // namespace tarmel::http_client::testing
