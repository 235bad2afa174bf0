#pragma once
// Fast scanning inside JSON strings (eight bytes at a time where possible).

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarmel::json::detail {

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Non-zero when some byte of v is '"', '\\', below 0x20 or at/above 0x80. The borrows of the
// subtractions only run towards higher bytes, so the lowest flagged byte is always a true one
// (higher flags may be false).
inline std::uint64_t needs_attention(std::uint64_t v) {
  std::uint64_t q = v ^ (ones * '"');
  std::uint64_t b = v ^ (ones * '\\');
  std::uint64_t has_quote = (q - ones) & ~q;
  std::uint64_t has_backslash = (b - ones) & ~b;
  std::uint64_t has_control = v - ones * 0x20;
  return (has_quote | has_backslash | has_control | v) & highs;
}

// Length of the well-formed UTF-8 sequence starting at p (lead byte >= 0x80), or 0.
inline int utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned c = p[0];
  auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (p + 1 >= end) return 0;
    unsigned c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (p + 1 >= end) return 0;
    unsigned c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Returns the first '"', '\\' or control character at or after p and before `stop`, or a
// place at or past `stop` (at most `end`) when there is none there: a sequence that begins
// before `stop` is read whole. With check_utf8, sets bad_utf8 when a non-ASCII byte sequence
// on the way is not well-formed.
inline const char* scan_string(const char* p, const char* stop, const char* end, bool check_utf8,
                               bool& bad_utf8) {
  for (;;) {
    while (stop - p >= 8) {
      std::uint64_t mask = needs_attention(load8(p));
      if (mask == 0) {
        p += 8;
        continue;
      }
      // Straight to the first flagged byte (the lowest in memory on a little-endian machine).
      if constexpr (std::endian::native == std::endian::little) p += std::countr_zero(mask) / 8;
      break;
    }
    if (p >= stop) return p;
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c < 0x20) return p;
      ++p;
      continue;
    }
    if (!check_utf8) {
      ++p;
      continue;
    }
    int n = utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                          reinterpret_cast<const unsigned char*>(end));
    if (n == 0) {
      bad_utf8 = true;
      ++p;
    } else {
      p += n;
    }
  }
}

}  // namespace tarmel::json::detail
