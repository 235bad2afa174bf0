// The word-at-a-time string scan and ASCII skipping against plain byte-by-byte versions, on
// random bytes and with the interesting byte at every place around the word boundaries.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/detail/scan.hpp"
#include "json/parse.hpp"
#include "json/utf8.hpp"

namespace tarmel::json {
namespace {

// One byte at a time: the first '"', '\\' or control byte, with bad_utf8 set on the way.
const char* scan_string_oracle(const char* p, const char* end, bool check_utf8, bool& bad_utf8) {
  while (p != end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c < 0x20) return p;
      ++p;
    } else if (!check_utf8) {
      ++p;
    } else {
      int n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                    reinterpret_cast<const unsigned char*>(end));
      bad_utf8 = bad_utf8 || n == 0;
      p += n == 0 ? 1 : n;
    }
  }
  return end;
}

// Well-formed UTF-8 straight from the table of valid byte sequences, one byte at a time.
std::size_t valid_utf8_prefix_oracle(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int more = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return i;
    }
    if (s.size() - i <= static_cast<std::size_t>(more)) return i;
    for (int k = 1; k <= more; ++k) {
      auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if (b < lo || b > hi) return i;
      lo = 0x80;
      hi = 0xBF;
    }
    i += static_cast<std::size_t>(more) + 1;
  }
  return i;
}

// Mostly ASCII letters (ascii_percent of the picks), with quotes, backslashes, control bytes,
// whole and broken sequences.
std::string random_text(std::mt19937& rng, std::size_t size, unsigned ascii_percent) {
  static const char* const pieces[] = {
      "\"",           "\\",       "\x01",         "\x1F",
      "\x7F",         "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xED\xA0\x80", "\xE0\x80", "\xF4\x90",     "\x80",
      "\xFF",         "\xC2"};
  std::string s;
  while (s.size() < size) {
    auto r = rng() % 100;
    if (r < ascii_percent) {
      s += static_cast<char>('a' + r % 26);
    } else {
      s += pieces[rng() % std::size(pieces)];
    }
  }
  return s;
}

void expect_scans_agree(const std::string& s) {
  for (bool check : {false, true}) {
    for (std::size_t from = 0; from <= s.size(); ++from) {
      bool bad = false;
      bool bad_oracle = false;
      const char* end = s.data() + s.size();
      const char* got = detail::scan_string(s.data() + from, end, end, check, bad);
      const char* want = scan_string_oracle(s.data() + from, end, check, bad_oracle);
      ASSERT_EQ(got - s.data(), want - s.data()) << "from " << from << " in " << s.size();
      ASSERT_EQ(bad, bad_oracle) << "from " << from << " in " << s.size();
      // Scanned in short pieces (a stop every few bytes, as a reader that is asked to stop
      // does), the scan ends at the same byte with the same verdict.
      for (const std::size_t piece : {1, 3, 9}) {
        bool bad_pieces = false;
        const char* p = s.data() + from;
        for (;;) {
          const char* stop = end - p > static_cast<std::ptrdiff_t>(piece) ? p + piece : end;
          p = detail::scan_string(p, stop, end, check, bad_pieces);
          if (p < stop || p == end) break;
        }
        ASSERT_EQ(p, got) << "pieces of " << piece << " from " << from << " in " << s.size();
        ASSERT_EQ(bad_pieces, bad) << "pieces of " << piece << " from " << from;
      }
    }
  }
}

TEST(Scan, StringScanMatchesByteByByteScan) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round)
    expect_scans_agree(random_text(rng, rng() % 80, round % 2 ? 85 : 98));
}

TEST(Scan, StringScanFindsEachByteAtEveryPlace) {
  for (std::string special : {"\"", "\\", "\n", "\xC3\xA9", "\xFF", "\xE2\x82"}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string s(at, 'x');
      s += special;
      s += std::string(20, 'y') + "\"";
      expect_scans_agree(s);
    }
  }
}

TEST(Scan, Utf8PrefixMatchesByteByByteCheck) {
  std::mt19937 rng(777);
  for (int round = 0; round < 20000; ++round) {
    std::string s = random_text(rng, rng() % 200, round % 2 ? 85 : 99);
    ASSERT_EQ(valid_utf8_prefix(s), valid_utf8_prefix_oracle(s)) << round;
  }
}

// A sequence, whole or cut, at every offset of an ASCII run that spans several 32-byte blocks,
// so it lands before, across and after every 8-, 16- and 32-byte boundary.
TEST(Scan, Utf8PrefixAtWordBoundaries) {
  for (std::string seq : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80",
                          "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80"}) {
    for (std::size_t at = 0; at <= 70; ++at) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        std::string s = std::string(at, 'a') + seq + std::string(after, 'b');
        ASSERT_EQ(valid_utf8_prefix(s), valid_utf8_prefix_oracle(s)) << at << ' ' << after;
        std::string tail = s.substr(at % 5);  // other alignments of the same bytes
        ASSERT_EQ(valid_utf8_prefix(tail), valid_utf8_prefix_oracle(tail)) << at << ' ' << after;
      }
    }
  }
}

// The reader's positions for a bad byte anywhere in a long string.
TEST(Scan, ReaderPositionsAtEveryOffset) {
  for (std::size_t at = 0; at < 40; ++at) {
    std::string before(at + 1, 'a');
    before[0] = '"';
    auto control = parse_slice(before + "\x01" + std::string(20, 'z') + "\"");
    ASSERT_FALSE(control.ok());
    EXPECT_EQ(control.error().to_string(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2));
    auto bad = parse_slice(before + "\xFF\"");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(),
              "invalid unicode code point at line 1 column " + std::to_string(at + 3));
  }
}

}  // namespace
}  // namespace tarmel::json
