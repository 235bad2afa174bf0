#include "base/large_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarmel {
namespace {

// A body that grows past the sizes where the buffer gets huge pages and pages faulted in
// ahead keeps every byte, whether its room was reserved up front or grown piece by piece.
TEST(LargeBuffer, BytesSurviveReserveAndGrowth) {
  std::string piece(16 * 1024, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 + 7);
  for (bool reserved : {false, true}) {
    std::string body = "head";
    if (reserved) reserve_large(body, 40u << 20);
    const std::size_t room = body.capacity();
    for (int i = 0; body.size() < (40u << 20) - piece.size(); ++i) {
      piece[0] = static_cast<char>(i);
      append_large(body, piece);
    }
    if (reserved) {
      EXPECT_EQ(body.capacity(), room);  // no regrowth within the reserved room
    }
    ASSERT_EQ(body.compare(0, 4, "head"), 0);
    for (std::size_t at = 4, i = 0; at < body.size(); at += piece.size(), ++i) {
      piece[0] = static_cast<char>(i);
      ASSERT_EQ(body.compare(at, piece.size(), piece), 0) << reserved << " at " << at;
    }
  }
}

}  // namespace
}  // namespace tarmel
