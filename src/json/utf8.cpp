#include "json/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/detail/scan.hpp"

namespace tarmel::json {

namespace {

// Length of the maximal subpart at s[i] (lead byte >= 0x80): the whole sequence when it is
// well-formed (`ok` set), else the bytes that form a valid prefix (at least 1).
std::size_t subpart(std::string_view s, std::size_t i, bool& ok) {
  auto c = static_cast<unsigned char>(s[i]);
  int needed = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    needed = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    needed = 2;
    if (c == 0xE0) lower = 0xA0;
    if (c == 0xED) upper = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    needed = 3;
    if (c == 0xF0) lower = 0x90;
    if (c == 0xF4) upper = 0x8F;
  } else {
    ok = false;
    return 1;
  }
  std::size_t j = i + 1;
  int k = 0;
  while (k < needed) {
    if (j >= s.size()) break;
    auto b = static_cast<unsigned char>(s[j]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
    ++j;
    ++k;
  }
  ok = k == needed;
  return j - i;
}

// The first byte at or after p that is not ASCII, or end. Text is mostly ASCII: it is passed
// 32 bytes at a time, then eight, and only the tail byte by byte.
const char* skip_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0) {
      p += 32;
      continue;
    }
    auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(a)) |
                static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16;
    return p + std::countr_zero(mask);
  }
#else
  while (end - p >= 32) {
    std::uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & detail::highs) != 0) break;
    p += 32;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t mask = detail::load8(p) & detail::highs;
    if (mask == 0) {
      p += 8;
      continue;
    }
    if constexpr (std::endian::native == std::endian::little) return p + std::countr_zero(mask) / 8;
    break;
  }
  while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p != end) {
    p = skip_ascii(p, end);
    // A mixed stretch: the exact decoder for each sequence, short ASCII gaps jumped over a word
    // at a time, back to the long skip once a whole word of ASCII follows.
    while (p != end) {
      if (static_cast<unsigned char>(*p) >= 0x80) {
        int n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                      reinterpret_cast<const unsigned char*>(end));
        if (n == 0) return static_cast<std::size_t>(p - bytes.data());
        p += n;
        continue;
      }
      if (end - p < 8) {
        ++p;
        continue;
      }
      std::uint64_t mask = detail::load8(p) & detail::highs;
      if (mask == 0) break;
      if constexpr (std::endian::native == std::endian::little) {
        p += std::countr_zero(mask) / 8;
      } else {
        ++p;
      }
    }
  }
  return static_cast<std::size_t>(p - bytes.data());
}

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix(bytes) == bytes.size();
}

namespace {

// Walks the bytes as the lossy decoding reads them: `valid` gets each well-formed stretch,
// `bad` is called once per ill-formed sequence (its maximal subpart).
template <class Valid, class Bad>
void walk_lossy(std::string_view bytes, Valid valid, Bad bad) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t good = valid_utf8_prefix(bytes.substr(i));
    valid(bytes.substr(i, good));
    i += good;
    if (i >= bytes.size()) break;
    bool ok = false;
    i += subpart(bytes, i, ok);
    bad();
  }
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  walk_lossy(
      bytes, [&](std::string_view good) { out.append(good); },
      [&] { out += replacement_character; });
}

std::size_t utf8_lossy_size(std::string_view bytes) {
  std::size_t size = 0;
  walk_lossy(
      bytes, [&](std::string_view good) { size += good.size(); },
      [&] { size += replacement_character.size(); });
  return size;
}

Utf8LossyMeasure measure_utf8_lossy(std::string_view bytes) {
  Utf8LossyMeasure m;
  walk_lossy(
      bytes, [&](std::string_view good) { m.size += good.size(); },
      [&] {
        m.size += replacement_character.size();
        m.valid = false;
      });
  return m;
}

std::size_t utf8_lossy_step_end(std::string_view bytes, std::size_t at, std::size_t step) {
  // A step ends before a byte that no sequence begun earlier can hold: one that is no
  // continuation byte, or the fourth continuation byte in a row.
  std::size_t stop = at + std::min(step, bytes.size() - at);
  for (int k = 0;
       k < 3 && stop < bytes.size() && (static_cast<unsigned char>(bytes[stop]) & 0xC0) == 0x80;
       ++k)
    ++stop;
  return stop;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string to_utf8_lossy(std::string&& bytes) {
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return to_utf8_lossy(std::string_view(bytes));
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tarmel::json
