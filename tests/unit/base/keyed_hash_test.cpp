#include "base/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"

namespace tarmel {
namespace {

TEST(KeyedHash, SipHash13MatchesTheReference) {
  const SipKey zero{};
  const SipKey counting{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};  // bytes 00..0f
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i);
  struct Case {
    SipKey key;
    std::string_view text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {zero, "abc", 13851880170939887858ULL},
      {zero, std::string_view(bytes).substr(0, 15), 0xf30eb725bb91c9eaULL},
      {zero, bytes, 0x75e05fd5bbc870c6ULL},
      {counting, "", 0xabac0158050fc4dcULL},
      {counting, "abc", 0x6fce24e8af8146ebULL},
      {counting, std::string_view(bytes).substr(0, 15), 0xd320d86d2a519956ULL},
      {counting, bytes, 0xf17997ec4b4a6065ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(siphash13(c.key, c.text), c.hash) << c.text.size();
}

// Texts that all share one value of the standard library's fixed-seed string hash: its
// 8-byte steps can be inverted, so from any state two different 16-byte segments reach one
// next state, and `segments` such choices give 2^segments texts of one hash.
std::vector<std::string> colliding_texts(int segments) {
  constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ULL;
  std::uint64_t inv = mul;
  for (int i = 0; i < 6; ++i) inv *= 2 - mul * inv;
  const auto mix = [](std::uint64_t v) { return v ^ (v >> 47); };
  const auto step = [&](std::uint64_t m) { return mix(m * mul) * mul; };
  const auto unstep = [&](std::uint64_t d) { return mix(d * inv) * inv; };
  const auto word = [](std::uint64_t m) {
    std::string s(8, ' ');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(m >> (8 * i));
    return s;
  };
  const auto printable = [](std::uint64_t m) {
    for (int i = 0; i < 8; ++i) {
      const auto c = static_cast<unsigned char>(m >> (8 * i));
      if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
  };
  std::mt19937_64 rng(55);
  const auto letters = [&] {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= std::uint64_t{'a' + rng() % 26} << (8 * i);
    return m;
  };
  const std::size_t length = 16 * static_cast<std::size_t>(segments);
  std::uint64_t h = 0xc70f6907ULL ^ (length * mul);
  std::vector<std::string> texts{""};
  for (int s = 0; s < segments; ++s) {
    const std::uint64_t a1 = letters(), a2 = letters();
    const std::uint64_t next = ((h ^ step(a1)) * mul ^ step(a2)) * mul;
    std::uint64_t b1 = 0, b2 = 0;
    do {
      b1 = letters();
      b2 = unstep((next * inv) ^ ((h ^ step(b1)) * mul));
    } while (b1 == a1 || !printable(b2));
    std::vector<std::string> longer;
    for (const std::string& t : texts) {
      longer.push_back(t + word(a1) + word(a2));
      longer.push_back(t + word(b1) + word(b2));
    }
    texts = std::move(longer);
    h = next;
  }
  return texts;
}

// Keys made to collide under the fixed-seed hash spread over a keyed table's buckets as any
// keys do; the same for ids.
TEST(KeyedHash, ChosenCollisionsSpread) {
  const std::vector<std::string> texts = colliding_texts(10);
  ASSERT_EQ(texts.size(), 1024u);
  const std::size_t fixed = std::hash<std::string_view>{}(texts.front());
  for (const std::string& t : texts) ASSERT_EQ(std::hash<std::string_view>{}(t), fixed) << t;

  KeyedSet set(texts.begin(), texts.end());
  ASSERT_EQ(set.size(), texts.size());
  std::size_t largest = 0;
  for (std::size_t b = 0; b < set.bucket_count(); ++b)
    largest = std::max(largest, set.bucket_size(b));
  EXPECT_LE(largest, 10u);
  EXPECT_TRUE(set.contains(std::string_view(texts.back())));

  // Ids that all shared one value of the former id hash: the same high half, the low half
  // chosen to cancel it.
  std::unordered_set<Uuid> ids;
  for (std::uint64_t i = 0; i < 1024; ++i) {
    Uuid u;
    const std::uint64_t b = i + 1;
    const std::uint64_t a = b * 0x9E3779B97F4A7C15ULL;
    for (int k = 0; k < 8; ++k) {
      u.bytes[k] = static_cast<std::uint8_t>(a >> (56 - 8 * k));
      u.bytes[8 + k] = static_cast<std::uint8_t>(b >> (56 - 8 * k));
    }
    ids.insert(u);
  }
  largest = 0;
  for (std::size_t b = 0; b < ids.bucket_count(); ++b)
    largest = std::max(largest, ids.bucket_size(b));
  EXPECT_LE(largest, 10u);
}

}  // namespace
}  // namespace tarmel
