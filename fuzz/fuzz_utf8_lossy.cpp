// Fuzzes the step that turns outside bytes into text: every form of the lossy conversion
// (whole, appended, from a moved string, made in steps as the HTTP transfer makes it, and the
// character decoder of the text helpers) equals a plain reference decoder written here, one
// U+FFFD per maximal ill-formed subpart, replacement by replacement; the size functions equal
// the size of the text made; the text is valid UTF-8; validity and the valid prefix agree.
//
// The first input byte picks the step size of the stepped form; the rest are the bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "check.hpp"
#include "cost.hpp"
#include "json/utf8.hpp"

namespace {

// The well-formed byte sequences of the Unicode standard (table 3-7), by lead byte: the number
// of bytes and the range of the second byte (later bytes are always 80..BF).
struct Lead {
  int length;  // 0: never starts a sequence
  unsigned char second_lo;
  unsigned char second_hi;
};

Lead lead_of(unsigned char b) {
  if (b <= 0x7F) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

struct Reference {
  std::string text;
  std::size_t replacements = 0;
  std::size_t first_bad = std::string::npos;  // offset of the first ill-formed sequence
};

// At each offset: a whole well-formed sequence is copied; otherwise the longest prefix of one
// (at least the one byte) is the maximal subpart and becomes one U+FFFD.
Reference reference_decode(std::string_view s) {
  Reference r;
  std::size_t i = 0;
  while (i < s.size()) {
    const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    std::size_t taken = 1;
    if (lead.length > 1) {
      for (int k = 1; k < lead.length && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char lo = k == 1 ? lead.second_lo : 0x80;
        const unsigned char hi = k == 1 ? lead.second_hi : 0xBF;
        if (b < lo || b > hi) break;
        ++taken;
      }
    }
    if (lead.length != 0 && taken == static_cast<std::size_t>(lead.length)) {
      r.text.append(s.substr(i, taken));
    } else {
      r.text += "\xEF\xBF\xBD";
      ++r.replacements;
      if (r.first_bad == std::string::npos) r.first_bad = i;
    }
    i += taken;
  }
  return r;
}

// The text: three bytes (U+FFFD) per byte at most, and the string's growth on the way.
constexpr tarmel::fuzz::CostBound kLossyCost{{8, 4 * tarmel::fuzz::KiB},
                                             {6, 4 * tarmel::fuzz::KiB}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarmel::json;
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Reference ref = reference_decode(bytes);
  const bool valid = ref.replacements == 0;

  CHECK(is_valid_utf8(ref.text));
  CHECK(is_valid_utf8(bytes) == valid);
  CHECK(valid_utf8_prefix(bytes) == (valid ? bytes.size() : ref.first_bad));

  CHECK(tarmel::fuzz::measured("fuzz_utf8_lossy", "to_utf8_lossy", bytes.size(), kLossyCost,
                               [&] { return to_utf8_lossy(bytes); }) == ref.text);
  CHECK(to_utf8_lossy(std::string(bytes)) == ref.text);
  std::string appended = "\xC3";  // a cut character before stays as it is: append only adds
  append_utf8_lossy(appended, bytes);
  CHECK(appended == "\xC3" + ref.text);

  CHECK(utf8_lossy_size(bytes) == ref.text.size());
  const Utf8LossyMeasure measure = measure_utf8_lossy(bytes);
  CHECK(measure.size == ref.text.size());
  CHECK(measure.valid == valid);

  // In steps, as the HTTP transfer makes a body's text.
  std::string stepped;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t stop = utf8_lossy_step_end(bytes, at, step);
    CHECK(stop > at && stop <= bytes.size() && stop <= at + step + 3);
    append_utf8_lossy(stepped, bytes.substr(at, stop - at));
    at = stop;
  }
  CHECK(stepped == ref.text);

  // The character decoder of the text helpers (head tokens, trimming).
  std::string decoded;
  for (std::size_t i = 0; i < bytes.size();) {
    const tarmel::Utf8Char c = tarmel::decode_utf8(bytes, i);
    CHECK(c.length >= 1 && c.length <= 4 && i + c.length <= bytes.size());
    CHECK(c.valid == (c.value != 0xFFFD || bytes.substr(i, c.length) == "\xEF\xBF\xBD"));
    if (c.valid) {
      CHECK(bytes.substr(i, c.length) == [&] {
        std::string one;
        tarmel::append_utf8(one, c.value);
        return one;
      }());
    }
    decoded.append(c.valid ? bytes.substr(i, c.length) : std::string_view("\xEF\xBF\xBD"));
    i += c.length;
  }
  CHECK(decoded == ref.text);
  return 0;
}
