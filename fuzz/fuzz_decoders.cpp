// Content decoding of answers: the input's first byte picks a stack of codings and a piece size,
// the rest is the wire bytes. Properties: handed over in pieces of 1 to 16 bytes, the bytes give
// what they give whole (the same bytes and the same end; for broken bytes, the same failure after
// output that agrees); every step writes at most its room; the work of a call (bytes every layer
// makes or skips) stays within the bound it was given, plus one codec call's; what decodes agrees
// with a second opinion, each library's own one-call decoding of the whole, and bytes that
// library leaves after the stream's end fail the answer (further gzip members are read). The
// whole input, as header text, never plans more than five layers.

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

// The work a decoding of `wire` may do: a small input may decode to far more, and only this much
// is looked at. Rooms are sized to it, so that a small input costs little.
std::size_t work_bound(std::string_view wire) {
  return std::min(std::size_t{8} << 20, (std::size_t{16} << 10) + 64 * wire.size());
}
// What the decoder may make or skip past its bound before it stops: one codec call's work, and
// the last layer's room.
constexpr std::size_t kWorkAllowance = tarmel::http_client::kDecodeRunWork + kRoom;

struct Outcome {
  ContentDecoder::Status status;
  std::string bytes;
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
  const std::size_t bound = work_bound(wire);
  ContentDecoder d(layers, bound);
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
      CHECK(d.work() <= bound + kWorkAllowance);
      CHECK(out.bytes.size() + n <= d.work());
      out.bytes.append(buffer, n);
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
  // caller's. Its output is work too: once past the bound, no step runs the last layer again.
  out.bytes.reserve(work_bound(wire) + kRoom);
  const char* reader = piece_max == 0 ? "ContentDecoder (whole)" : "ContentDecoder (pieces)";
  tarmel::fuzz::measured("fuzz_decoders", reader, wire.size(), decoder_cost(layers), [&] {
    run_decoder(layers, wire, piece_max, seed, out);
    return 0;
  });
  return out;
}

// The library itself over all of the bytes at once: what it makes, and whether bytes follow the
// stream's end. None when it refuses them, or when they make more than `room` bytes. gzip is read
// member after member, as a series of members is one body.
struct Reference {
  std::string bytes;
  bool bytes_after_end = false;
};

std::optional<Reference> reference(Coding c, std::string_view wire, std::size_t room) {
  Reference ref;
  std::string& out = ref.bytes;
  out.resize(room + 1);
  const auto* in = reinterpret_cast<const unsigned char*>(wire.data());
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
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(wire.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_FINISH);
      while (rc == Z_STREAM_END && c == Coding::gzip && z.avail_in > 0 && inflateReset(&z) == Z_OK)
        rc = inflate(&z, Z_FINISH);
      out.resize(z.total_out);
      ref.bytes_after_end = z.avail_in > 0;
      inflateEnd(&z);
      if (rc != Z_STREAM_END || out.size() > room) return std::nullopt;
      return ref;
    }
    case Coding::br: {
      BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      if (state == nullptr) return std::nullopt;
      std::size_t avail_in = wire.size();
      std::size_t avail_out = out.size();
      auto* next_out = reinterpret_cast<uint8_t*>(out.data());
      const BrotliDecoderResult rc =
          BrotliDecoderDecompressStream(state, &avail_in, &in, &avail_out, &next_out, nullptr);
      BrotliDecoderDestroyInstance(state);
      out.resize(out.size() - avail_out);
      ref.bytes_after_end = avail_in > 0;
      if (rc != BROTLI_DECODER_RESULT_SUCCESS || out.size() > room) return std::nullopt;
      return ref;
    }
    case Coding::zstd: {
      const std::size_t n = ZSTD_decompress(out.data(), out.size(), wire.data(), wire.size());
      if (ZSTD_isError(n) || n > room) return std::nullopt;
      out.resize(n);
      return ref;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    // As the fields of a head (one a line), whatever they name: at most five layers.
    std::vector<tarmel::http_client::RawHeader> head;
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      head.push_back({"Content-Encoding", std::string(text.substr(at, end - at))});
      at = end + 1;
    }
    const tarmel::http_client::DecodePlan plan = tarmel::http_client::decode_plan(head);
    CHECK(plan.layers.size() <= tarmel::http_client::kMaxCodings);
    CHECK(!plan.too_many || (plan.layers.empty() && plan.unknown.empty()));
  }
  const std::uint8_t pick = data[0];
  const std::string_view wire = text.substr(1);
  // Low two bits: the coding undone last; the next two: an outer one when bit 4 is set.
  std::vector<Coding> layers;
  if (pick & 0x10) layers.push_back(static_cast<Coding>((pick >> 2) & 3));
  layers.push_back(static_cast<Coding>(pick & 3));
  const std::size_t piece_max = 1 + ((pick >> 5) & 7) * 2;  // 1 to 15, then 16 below

  const Outcome whole = decode(layers, wire, 0, 0);
  const Outcome pieces = decode(layers, wire, pick >= 0xe0 ? 16 : piece_max, pick);
  const auto over = ContentDecoder::Status::over_bound;
  if (whole.status == ContentDecoder::Status::failed || whole.status == over ||
      pieces.status == over) {
    // Where a codec notices a fault, or the work passes the bound, may depend on where the
    // pieces were cut: what came before agrees.
    CHECK(whole.status == pieces.status || whole.status == over || pieces.status == over);
    const std::size_t n = std::min(whole.bytes.size(), pieces.bytes.size());
    CHECK(whole.bytes.compare(0, n, pieces.bytes, 0, n) == 0);
  } else {
    CHECK(whole.status == pieces.status);
    CHECK(whole.bytes == pieces.bytes);
  }

  if (layers.size() == 1 && whole.status != over && !wire.empty()) {
    if (const std::optional<Reference> ref = reference(layers[0], wire, work_bound(wire))) {
      // zstd's own decoding takes frames this program refuses (legacy ones, wider windows).
      if (ref->bytes_after_end) {
        CHECK(whole.status == ContentDecoder::Status::failed);
      } else if (whole.status == ContentDecoder::Status::ended) {
        CHECK(ref->bytes == whole.bytes);
      }
    }
  }
  return 0;
}
