#include "base/large_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "one_mapping_mremap.hpp"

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

// This program moves memory as kernels before 6.17 do (one_mapping_mremap.cpp): a move that
// spans two mappings fails. A body grows far past the point where its pages lie in many
// mappings, and every byte stays where it was written, at the memory of the bytes held.
TEST(LargeBuffer, GrowsPast300MiBWhereAMoveMaySpanOneMappingOnly) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* two = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(two, MAP_FAILED);
  ASSERT_EQ(::mprotect(static_cast<char*>(two) + page, page, PROT_READ), 0);  // two mappings
  errno = 0;
  EXPECT_EQ(::mremap(two, 2 * page, 2 * page, MREMAP_MAYMOVE), MAP_FAILED);
  EXPECT_EQ(errno, EFAULT) << "the older kernel's rule is not in force";
  ::munmap(two, 2 * page);

  const std::size_t target = 320 * kMiB;
  reset_peak();
  const std::size_t before = status_bytes("VmRSS");
  GrowingBytes body;
  std::string piece(kMiB, '\0');
  for (std::size_t i = 0; body.size() < target; ++i) {
    piece.assign(kMiB, static_cast<char>(i * 7 + 1));
    piece[kMiB / 2] = static_cast<char>(i >> 8);
    body.append(piece);
  }
  const std::size_t slack = body.size() / 8 + 8 * kMiB;
  EXPECT_LE(status_bytes("VmHWM") - before, body.size() + GrowingBytes::kAhead + slack);
  const std::string_view held = body.view();
  ASSERT_EQ(held.size(), target);
  for (std::size_t i = 0; i < target / kMiB; ++i) {
    const char fill = static_cast<char>(i * 7 + 1);
    const std::size_t at = i * kMiB;
    ASSERT_TRUE(held[at] == fill && held[at + kMiB - 1] == fill &&
                held[at + kMiB / 2] == static_cast<char>(i >> 8))
        << "MiB " << i;
  }
}

// Another thread's mapping of 2 MiB, placed where a failed move is about to put pages back
// (the start of the buffer's old range) when that range is free, else where the system puts it.
struct OtherThreadsMapping {
  static constexpr std::size_t kBytes = 2 * kMiB;
  static constexpr char kFill = 0x5a;
  static inline char* wanted = nullptr;
  static inline char* at = nullptr;

  static void map_now(void*) {
    std::thread([] {
      void* p = ::mmap(wanted, kBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED)
        p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return;
      at = static_cast<char*>(p);
      std::memset(at, kFill, kBytes);
    }).join();
  }
};

// A move to more address space that fails part-way leaves the buffer whole where it was, and
// puts back what had moved only onto the buffer's own range: memory another thread maps in the
// meantime keeps its bytes. The buffer grows again afterwards.
TEST(LargeBuffer, AMoveThatFailsPartWayTouchesNoOtherMemory) {
  auto fill = [](std::size_t mib) { return static_cast<char>(mib * 7 + 1); };
  auto holds_its_bytes = [&](const GrowingBytes& body) {
    const std::string_view held = body.view();
    for (std::size_t i = 0; i < held.size() / kMiB; ++i) {
      const char* p = held.data() + i * kMiB;
      if (p[0] != fill(i) || p[kMiB / 2] != fill(i) || p[kMiB - 1] != fill(i)) return false;
    }
    return true;
  };
  GrowingBytes body;
  std::string piece;
  // 32 MiB fill the first address space taken; the next MiB moves its 16 huge pages.
  constexpr std::size_t kHeld = 32;
  for (std::size_t i = 0; i < kHeld; ++i) body.append(piece.assign(kMiB, fill(i)));
  const char* before = body.view().data();
  OtherThreadsMapping::wanted = const_cast<char*>(before);
  mremap_on_failure = &OtherThreadsMapping::map_now;
  mremap_fail_countdown = 3;  // two have moved when the third fails
  EXPECT_THROW(body.append(piece.assign(kMiB, fill(kHeld))), std::bad_alloc);
  mremap_fail_countdown = 0;
  mremap_on_failure = nullptr;

  ASSERT_NE(OtherThreadsMapping::at, nullptr);
  const char* other = OtherThreadsMapping::at;
  EXPECT_EQ(std::count(other, other + OtherThreadsMapping::kBytes, OtherThreadsMapping::kFill),
            static_cast<std::ptrdiff_t>(OtherThreadsMapping::kBytes))
      << "another thread's memory was mapped over";
  EXPECT_EQ(body.view().data(), before);
  EXPECT_EQ(body.size(), kHeld * kMiB);
  EXPECT_TRUE(holds_its_bytes(body));

  for (std::size_t i = kHeld; i < 40; ++i) body.append(piece.assign(kMiB, fill(i)));
  EXPECT_EQ(body.size(), 40 * kMiB);
  EXPECT_TRUE(holds_its_bytes(body));
  ::munmap(OtherThreadsMapping::at, OtherThreadsMapping::kBytes);
}

}  // namespace
}  // namespace tarmel
