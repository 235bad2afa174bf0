#include "base/large_buffer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarmel {
namespace {

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// The peak (VmHWM) starts again from what is resident now.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

constexpr std::size_t kMiB = 1u << 20;

// Resident memory follows the bytes held: while a body arrives, the room stays within a few
// MiB of it, growth moves no byte and costs no second copy, and handing the bytes over as one
// text gives the pages back as they are copied. (Slack for the sanitizer build's shadow
// memory, an eighth of what is touched.)
TEST(LargeBuffer, ResidentMemoryFollowsTheBytesHeld) {
  std::string piece(16 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 31 + 7);
  const std::size_t target = 48 * kMiB + 5;

  reset_peak();
  const std::size_t before = status_bytes("VmRSS");
  GrowingBytes body;
  body.append("head");
  for (int i = 0; body.size() < target; ++i) {
    piece[0] = static_cast<char>(i);
    body.append(std::string_view(piece).substr(0, std::min(piece.size(), target - body.size())));
    ASSERT_LE(body.capacity() - body.size(), GrowingBytes::kAhead) << body.size();
  }
  const std::size_t slack = body.size() / 8 + 8 * kMiB;
  EXPECT_LE(status_bytes("VmHWM") - before, body.size() + GrowingBytes::kAhead + slack);

  reset_peak();
  const std::size_t held = status_bytes("VmRSS");
  const std::string text = body.take_string();
  EXPECT_LE(status_bytes("VmHWM"), held + 2 * GrowingBytes::kAhead + slack);
  EXPECT_EQ(body.size(), 0u);

  ASSERT_EQ(text.size(), target);
  ASSERT_EQ(text.compare(0, 4, "head"), 0);
  for (std::size_t at = 4, i = 0; at < text.size(); at += piece.size(), ++i) {
    piece[0] = static_cast<char>(i);
    const std::size_t n = std::min(piece.size(), text.size() - at);
    ASSERT_EQ(text.compare(at, n, piece, 0, n), 0) << " at " << at;
  }

  // Room reserved for a large text is not touched until it is written.
  const std::size_t unreserved = status_bytes("VmRSS");
  std::string room;
  reserve_large(room, 256 * kMiB);
  room += "sixteen bytes...";
  EXPECT_LE(status_bytes("VmRSS"), unreserved + 4 * kMiB);
}

}  // namespace
}  // namespace tarmel
