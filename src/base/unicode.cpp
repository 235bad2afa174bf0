/*
 * UTF-8 decoding and encoding, White_Space trimming, full lower-casing and letter-or-digit tests,
 * the last two using ICU. decode_utf8 is at the core: trim_start steps forward with it, trim_end
 * steps back with last_sequence_length and decodes from the start of each sequence, and is_blank
 * is trim_start plus an emptiness test. to_lower_full hands the whole text to a case map kept once
 * per thread.
 */
#include "base/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace tarmel {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One root-locale case map per thread (UCaseMap is not shareable between threads).
UCaseMap* root_case_map() {
  // Opened on first use in each thread and closed by CaseMapCloser when the thread ends; a failed
  // open throws.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode ec = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &ec);
    if (U_FAILURE(ec) || m == nullptr) throw std::runtime_error("ucasemap_open failed");
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

// Length of the valid UTF-8 sequence ending at s[end-1], or 0 if none.
std::size_t last_sequence_length(std::string_view s, std::size_t end) {
  // Steps back to the first byte that is not a continuation byte, then decodes forward from it.
  // The sequence counts only if it is valid and ends exactly at `end`. For "é" (C3 A9) with end 2,
  // A9 is skipped and C3 decodes as two bytes, so the result is 2.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    auto b = static_cast<unsigned char>(s[end - len]);
    if ((b & 0xC0) != 0x80) {
      const Utf8Char ch = decode_utf8(s, end - len);
      return ch.valid && ch.length == len ? len : 0;
    }
  }
  // Four continuation bytes in a row give 0, which stops trim_end.
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  // Tab, line feed, vertical tab, form feed, carriage return and space.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

Utf8Char decode_utf8(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n = 0;
  char32_t c = 0;
  // Only the second byte's range is narrowed. After E0 it must be at least A0 (no overlong forms)
  // and after ED at most 9F (no surrogates). After F0 it must be at least 90, and after F4 at most
  // 8F (nothing above U+10FFFF).
  unsigned char lo = 0x80;  // allowed range of the second byte
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and a lone continuation byte are each one bad byte.
    return {0xFFFD, 1, false};
  }
  for (std::size_t i = 1; i < n; ++i) {
    // A truncated or broken sequence has as its length the bytes accepted so far. The offending
    // byte is left to start the next character: "E2 82" at the end gives length 2.
    if (pos + i >= s.size()) return {0xFFFD, i, false};
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {0xFFFD, i, false};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, n, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const Utf8Char ch = decode_utf8(s, pos);
    // Stops at the first invalid byte, so such bytes and whatever follows them are kept.
    if (!ch.valid || !is_white_space(ch.value)) break;
    pos += ch.length;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t len = last_sequence_length(s, end);
    if (len == 0) break;
    if (!is_white_space(decode_utf8(s, end - len).value)) break;
    end -= len;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

bool is_blank(std::string_view s) {
  // Empty text is blank; text that starts with an invalid byte is not.
  return trim_start(s).empty();
}

std::string to_lower_full(std::string_view s) {
  if (s.empty()) return {};
  // The limit keeps the input length, and a result up to three times as long, within ICU's int32_t
  // lengths.
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 3)) {
    throw std::length_error("text too long to lower-case");
  }
  const auto in_len = static_cast<int32_t>(s.size());
  // The first try allows 16 bytes of growth. On U_BUFFER_OVERFLOW_ERROR, ICU returns the needed
  // length, and the second try uses a buffer of exactly that size. A second overflow ends in the
  // throw after the loop.
  std::string out(s.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode ec = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                     s.data(), in_len, &ec);
    if (ec == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(ec)) throw std::runtime_error("ucasemap_utf8ToLower failed");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  throw std::runtime_error("ucasemap_utf8ToLower failed");
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  // Alphabetic is tested first, then the general categories Nd, Nl and No.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(cp);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace tarmel
