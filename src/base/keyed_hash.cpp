/*
 * Computes SipHash-1-3 of a byte view, and for keyed_hash does so under one key filled from
 * fill_random on first use and kept for the process. Input is read as little-endian 8-byte words,
 * one compression round each, followed by three finishing rounds.
 */
#include "base/keyed_hash.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "base/random.hpp"

namespace tarmel {
namespace {

// Reads n bytes (0 to 8) as a little-endian word; with n 0 the result is 0, so an input whose
// length is a multiple of 8 ends in a word holding only its length.
std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

SipKey draw_key() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  SipKey key;
  std::memcpy(&key.k0, bytes.data(), 8);
  std::memcpy(&key.k1, bytes.data() + 8, 8);
  return key;
}

}  // namespace

std::uint64_t siphash13(const SipKey& key, std::string_view bytes) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const char* p = bytes.data();
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(p + i, 8));
  // The last 0 to 7 bytes share a word with the length's low byte in the top 8 bits: 11 bytes give
  // 3 bytes ORed with 11 << 56.
  s.compress(load_le(p + whole, bytes.size() - whole) | (std::uint64_t{bytes.size()} << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t keyed_hash(std::string_view bytes) {
  // If draw_key throws, the static is left uninitialised and the next call draws again.
  static const SipKey key = draw_key();
  return siphash13(key, bytes);
}

}  // namespace tarmel
