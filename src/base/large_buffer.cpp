#include "base/large_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace tarmel {

namespace {

constexpr std::size_t kHugePage = 2u << 20;
// Bytes held in an ordinary string before they move to pages of their own.
constexpr std::size_t kMapFrom = 1u << 20;
// Address space a large buffer takes at first (not memory: none of it is usable before the
// bytes come).
constexpr std::size_t kMinReserve = 32u << 20;

std::size_t round_up(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// Room for `need` bytes and at most kAhead more.
std::size_t room_for(std::size_t need) {
  return round_up(need, kHugePage) + GrowingBytes::kAhead - kHugePage;
}

// Moves the pages of [from, from + bytes) to `to` with their page tables, one huge page's
// worth at a time. The range is several mappings as far as the system is concerned (pages
// moved once never merge with room opened after them), and a move may span one mapping only
// on the kernels this runs on (Linux before 6.17). Every boundary between those mappings lies
// on a huge page, since room is opened in whole huge pages from an aligned start, so no step
// spans two. Each step leaves its old range mapped, empty (MREMAP_DONTUNMAP), so that until
// the caller unmaps it no other thread's mapping can be placed there: on failure what had
// moved goes back onto that range of our own, and false is given.
bool move_pages(char* from, char* to, std::size_t bytes) {
  constexpr int kMove = MREMAP_MAYMOVE | MREMAP_FIXED;
  for (std::size_t at = 0; at < bytes; at += kHugePage) {
    const std::size_t n = std::min(kHugePage, bytes - at);
    if (::mremap(from + at, n, n, kMove | MREMAP_DONTUNMAP, to + at) != MAP_FAILED) continue;
    for (std::size_t back = 0; back < at; back += kHugePage)
      (void)::mremap(to + back, kHugePage, kHugePage, kMove, from + back);
    return false;
  }
  return true;
}

}  // namespace

void reserve_large(std::string& text, std::size_t bytes) {
  if (bytes <= text.capacity()) return;
  text.reserve(bytes);
  if (text.capacity() < kLargeBufferBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const auto from = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const auto to = (begin + text.capacity() + 1) & ~(kHugePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : small_(std::move(other.small_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
      reserved_bytes_(std::exchange(other.reserved_bytes_, 0)),
      released_(std::exchange(other.released_, 0)) {}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept {
  if (this != &other) {
    clear();
    small_ = std::move(other.small_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    reserved_bytes_ = std::exchange(other.reserved_bytes_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

GrowingBytes::~GrowingBytes() {
  clear();
}

void GrowingBytes::append(std::string_view bytes) {
  if (mapped_ == nullptr) {
    const std::size_t need = small_.size() + bytes.size();
    // A string grows to at least twice its room: it stays within kMapFrom.
    if (need <= small_.capacity() || (need <= kMapFrom && 2 * small_.capacity() <= kMapFrom)) {
      small_.append(bytes);
      return;
    }
    grow(need);
    std::memcpy(mapped_, small_.data(), small_.size());
    size_ = small_.size();
    std::string().swap(small_);
  } else if (size_ + bytes.size() > mapped_bytes_) {
    grow(size_ + bytes.size());
  }
  std::memcpy(mapped_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void GrowingBytes::grow(std::size_t need) {
  const std::size_t room = room_for(need);
  if (room > reserved_bytes_) {
    // More address space: twice as much, aligned to huge pages, none of it usable yet (it
    // commits no memory). The pages written so far move there with their page tables.
    const std::size_t reserve = std::max({room, 2 * reserved_bytes_, kMinReserve});
    void* p = ::mmap(nullptr, reserve + kHugePage, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* begin = static_cast<char*>(p);
    char* aligned =
        begin + (kHugePage - reinterpret_cast<std::uintptr_t>(begin) % kHugePage) % kHugePage;
    if (aligned > begin) (void)::munmap(begin, static_cast<std::size_t>(aligned - begin));
    const std::size_t tail =
        static_cast<std::size_t>(begin + reserve + kHugePage - (aligned + reserve));
    if (tail > 0) (void)::munmap(aligned + reserve, tail);
    (void)::madvise(aligned, reserve, MADV_HUGEPAGE);
    if (mapped_bytes_ > 0) {
      if (!move_pages(mapped_, aligned, mapped_bytes_)) {
        (void)::munmap(aligned, reserve);
        throw std::bad_alloc();
      }
      (void)::munmap(mapped_, reserved_bytes_);  // the emptied pages and the room beyond
    }
    mapped_ = aligned;
    reserved_bytes_ = reserve;
  }
  if (::mprotect(mapped_ + mapped_bytes_, room - mapped_bytes_, PROT_READ | PROT_WRITE) != 0)
    throw std::bad_alloc();
  mapped_bytes_ = room;
}

std::string_view GrowingBytes::view() const {
  return mapped_ ? std::string_view(mapped_, size_) : std::string_view(small_);
}

std::size_t GrowingBytes::size() const {
  return mapped_ ? size_ : small_.size();
}

std::size_t GrowingBytes::capacity() const {
  return mapped_ ? mapped_bytes_ : small_.capacity();
}

void GrowingBytes::clear() {
  if (mapped_) (void)::munmap(mapped_, reserved_bytes_);
  mapped_ = nullptr;
  size_ = 0;
  mapped_bytes_ = 0;
  reserved_bytes_ = 0;
  released_ = 0;
  std::string().swap(small_);
}

void GrowingBytes::release_before(std::size_t offset) {
  if (!mapped_) return;
  const std::size_t whole = std::min(offset, size_) / kHugePage * kHugePage;
  if (whole > released_) {
    (void)::madvise(mapped_ + released_, whole - released_, MADV_DONTNEED);
    released_ = whole;
  }
}

std::string GrowingBytes::take_string() {
  if (!mapped_) return std::exchange(small_, std::string());
  std::string out;
  reserve_large(out, size_);
  for (std::size_t at = 0; at < size_;) {
    const std::size_t n = std::min(kHugePage, size_ - at);
    out.append(mapped_ + at, n);
    at += n;
    // The whole pages copied so far go back to the system.
    release_before(at);
  }
  clear();
  return out;
}

}  // namespace tarmel
