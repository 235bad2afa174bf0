#include "base/large_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

namespace tarmel {

namespace {

constexpr std::uintptr_t kHugePage = 2u << 20;

// Buffers from this size on have their pages faulted in ahead by a thread of their own while
// the buffer is being filled (a body arriving over the network), so that the kernel clears
// the pages on another core instead of in the writer's path.
constexpr std::size_t kPrefaultBytes = 16u << 20;

// The whole 2 MiB pages inside [begin, begin + bytes).
std::pair<std::uintptr_t, std::uintptr_t> huge_pages_in(const char* begin, std::size_t bytes) {
  const auto from = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
  return {from, std::max(from, to)};
}

void prefault_in_background(std::uintptr_t from, std::uintptr_t to) {
  try {
    std::thread([from, to] {
      // Fails harmlessly when the buffer is gone meanwhile (nothing is written).
      (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the writer faults the pages in itself.
  }
}

}  // namespace

void reserve_large(std::string& text, std::size_t bytes, LargeFill fill) {
  if (bytes <= text.capacity()) return;
  const std::size_t kept = text.size();
  text.reserve(bytes);
  if (text.capacity() < kLargeBufferBytes) return;
  const auto [from, to] = huge_pages_in(text.data(), text.capacity() + 1);
  if (to == from) return;
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  if (fill == LargeFill::ahead && text.capacity() >= kPrefaultBytes) {
    const auto [unused, to_fill] = huge_pages_in(text.data() + kept, text.capacity() + 1 - kept);
    if (to_fill > unused) prefault_in_background(unused, to_fill);
  }
}

void append_large(std::string& text, std::string_view more) {
  const std::size_t need = text.size() + more.size();
  if (need > text.capacity()) reserve_large(text, std::max(need, 2 * text.capacity()));
  text.append(more);
}

}  // namespace tarmel
