// Content decoding of answers: the input's first byte picks a stack of codings and a piece size,
// the rest is the wire bytes. Properties: handed over in pieces of 1 to 16 bytes, the bytes give
// what they give whole (the same bytes and the same end; for broken bytes, the same failure after
// output that agrees); every step writes at most its room; and
// what decodes agrees with a second opinion, each library's own one-call decoding of the whole.

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "http_client/content_decoder.hpp"

using tarmel::http_client::Coding;
using tarmel::http_client::ContentDecoder;

namespace {

constexpr std::size_t kRoom = 4096;
// Output looked at, at most: a small input may decode to far more.
constexpr std::size_t kMaxOut = std::size_t{8} << 20;

struct Outcome {
  ContentDecoder::Status status;
  std::string bytes;
  bool capped = false;  // stopped at kMaxOut
};

// What a decoder holds is its codecs' state, never its output (each step writes into the
// caller's room) nor its input (given bytes are not copied). Per layer, at most: zlib's state and
// 32 KiB window; brotli's ring buffer, as large as the stream's window (16 MiB at most, the large
// window is not enabled) with its tables; zstd's window, capped at 8 MiB, with a 128 KiB block
// and its context. The 64 KiB between two layers and the error text come on top. Brotli grows its
// ring buffer on the way and zstd may size its buffers anew for a later frame, so all that is
// allocated may pass what is held.
std::size_t layer_state(Coding c) {
  using tarmel::fuzz::KiB;
  using tarmel::fuzz::MiB;
  switch (c) {
    case Coding::gzip:
    case Coding::deflate:
      return 64 * KiB;
    case Coding::br:
      return 16 * MiB + 256 * KiB;
    case Coding::zstd:
      return 8 * MiB + 512 * KiB;
  }
  return 0;
}

tarmel::fuzz::CostBound decoder_cost(const std::vector<Coding>& layers) {
  std::size_t state = 64 * tarmel::fuzz::KiB;
  for (Coding c : layers) state += layer_state(c);
  return {{16, 3 * state}, {4, state}};
}

// Decodes `wire` into `out`, given whole (piece_max 0) or in pieces of 1 to piece_max bytes.
void run_decoder(const std::vector<Coding>& layers, std::string_view wire, std::size_t piece_max,
                 std::uint32_t seed, Outcome& out) {
  ContentDecoder d(layers);
  char buffer[kRoom];
  std::size_t at = 0;
  for (;;) {
    std::size_t piece = wire.size() - at;
    if (piece_max != 0) {
      seed = seed * 1103515245u + 12345u;
      piece = std::min<std::size_t>(piece, 1 + (seed >> 16) % piece_max);
    }
    // With an odd seed the end is told apart, after the last bytes, as a stream's reader learns it.
    const bool last =
        at + piece == wire.size() && (piece_max == 0 || (seed & 1) == 0 || piece == 0);
    d.give(wire.substr(at, piece), last);
    at += piece;
    for (;;) {
      std::size_t n = 0;
      out.status = d.step(buffer, kRoom, n);
      CHECK(n <= kRoom);
      out.bytes.append(buffer, n);
      if (out.bytes.size() >= kMaxOut) {
        out.bytes.resize(kMaxOut);
        out.capped = true;
        return;
      }
      if (out.status == ContentDecoder::Status::more) continue;
      if (out.status == ContentDecoder::Status::needs_input && !last) break;
      CHECK(out.status != ContentDecoder::Status::needs_input);
      return;
    }
  }
}

Outcome decode(const std::vector<Coding>& layers, std::string_view wire, std::size_t piece_max,
               std::uint32_t seed) {
  Outcome out{ContentDecoder::Status::needs_input, {}};
  // The output's room is taken before the decoder is measured: the bytes it hands over are the
  // caller's.
  out.bytes.reserve(kMaxOut + kRoom);
  const char* reader = piece_max == 0 ? "ContentDecoder (whole)" : "ContentDecoder (pieces)";
  tarmel::fuzz::measured("fuzz_decoders", reader, wire.size(), decoder_cost(layers), [&] {
    run_decoder(layers, wire, piece_max, seed, out);
    return 0;
  });
  return out;
}

// One call of the library itself over all of the bytes; none when it refuses them.
std::optional<std::string> reference(Coding c, std::string_view wire) {
  std::string out(kMaxOut + 1, '\0');
  switch (c) {
    case Coding::gzip:
    case Coding::deflate: {
      int window = 16 + MAX_WBITS;
      if (c == Coding::deflate) {
        const auto b0 = static_cast<unsigned char>(wire.size() > 0 ? wire[0] : 0);
        const auto b1 = static_cast<unsigned char>(wire.size() > 1 ? wire[1] : 0);
        window = wire.size() >= 2 && (b0 & 0x0f) == Z_DEFLATED && (b0 >> 4) <= 7 &&
                         ((b0 << 8) | b1) % 31 == 0
                     ? MAX_WBITS
                     : -MAX_WBITS;
      }
      z_stream z{};
      if (inflateInit2(&z, window) != Z_OK) return std::nullopt;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
      z.avail_in = static_cast<uInt>(wire.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_FINISH);
      out.resize(z.total_out);
      inflateEnd(&z);
      if (rc != Z_STREAM_END) return std::nullopt;
      return out;
    }
    case Coding::br: {
      std::size_t size = out.size();
      // The one-call form wants the stream's end right at the input's end.
      for (std::size_t end = wire.size();; --end) {
        size = out.size();
        if (BrotliDecoderDecompress(end, reinterpret_cast<const uint8_t*>(wire.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())) ==
            BROTLI_DECODER_RESULT_SUCCESS) {
          out.resize(size);
          return out;
        }
        if (end == 0 || wire.size() - end >= 64) return std::nullopt;
      }
    }
    case Coding::zstd: {
      const std::size_t n = ZSTD_decompress(out.data(), out.size(), wire.data(), wire.size());
      if (ZSTD_isError(n)) return std::nullopt;
      out.resize(n);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
  // Low two bits: the coding undone last; the next two: an outer one when bit 4 is set.
  std::vector<Coding> layers;
  if (pick & 0x10) layers.push_back(static_cast<Coding>((pick >> 2) & 3));
  layers.push_back(static_cast<Coding>(pick & 3));
  const std::size_t piece_max = 1 + ((pick >> 5) & 7) * 2;  // 1 to 15, then 16 below

  const Outcome whole = decode(layers, wire, 0, 0);
  const Outcome pieces = decode(layers, wire, pick >= 0xe0 ? 16 : piece_max, pick);
  if (whole.capped || pieces.capped) {
    // Looked at in part: a fault past what one of them read may not have been seen by it.
    const std::size_t n = std::min(whole.bytes.size(), pieces.bytes.size());
    CHECK(whole.bytes.compare(0, n, pieces.bytes, 0, n) == 0);
    return 0;
  }
  CHECK(whole.status == pieces.status);
  if (whole.status == ContentDecoder::Status::failed) {
    // Where a codec notices the fault may depend on where the pieces were cut: what came before
    // it agrees.
    const std::size_t n = std::min(whole.bytes.size(), pieces.bytes.size());
    CHECK(whole.bytes.compare(0, n, pieces.bytes, 0, n) == 0);
  } else {
    CHECK(whole.bytes == pieces.bytes);
  }

  if (layers.size() == 1 && whole.status == ContentDecoder::Status::ended && !wire.empty()) {
    const std::optional<std::string> ref = reference(layers[0], wire);
    // zlib and brotli read to their stream's end and leave what follows; zstd reads every frame.
    if (ref) CHECK(*ref == whole.bytes);
  }
  return 0;
}
