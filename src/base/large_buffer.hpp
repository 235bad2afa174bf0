#pragma once
// Room for large texts (bodies of many megabytes). Such a buffer is always fresh memory from
// the system, and memory is handed out a page at a time on first touch: filling 100 MB of
// fresh memory took over a second on a virtual machine, where each page's first touch is a
// fault through the host. Asking for huge pages makes that one fault per 2 MiB.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarmel {

// Buffers from this size on get huge pages where the system allows them.
inline constexpr std::size_t kLargeBufferBytes = 4u << 20;

// Reserves room for `bytes` in `text` (as std::string::reserve), asking for huge pages for
// the room when it is large. Nothing is touched: untouched room costs no memory. Throws
// std::bad_alloc as reserve does.
void reserve_large(std::string& text, std::size_t bytes);

// Bytes that arrive piece by piece with no trustworthy length (a body a peer announces):
// the room grows with the bytes held, at most a few MiB ahead of them, and a large buffer
// never copies its bytes to grow (it takes address space that nothing can use yet, opens it a
// few MiB at a time, and moves its pages to more address space when it runs out, a huge
// page's worth per move, as older kernels require), so that memory stays the bytes held on
// either side of any size.
class GrowingBytes {
 public:
  // Room kept ahead of the bytes held, at most.
  static constexpr std::size_t kAhead = 4u << 20;

  GrowingBytes() = default;
  GrowingBytes(GrowingBytes&& other) noexcept;
  GrowingBytes& operator=(GrowingBytes&& other) noexcept;
  ~GrowingBytes();

  // Throws std::bad_alloc when the system gives no more memory.
  void append(std::string_view bytes);
  std::string_view view() const;
  std::size_t size() const;
  // Room the buffer holds (mapped, touched or not).
  std::size_t capacity() const;
  // Drops the bytes and gives the memory back.
  void clear();
  // Gives back the memory of the whole pages before `offset`, for a reader that has passed
  // them: the bytes there are gone (they read as zero), size() does not change.
  void release_before(std::size_t offset);
  // The bytes as one text; the buffer is left empty. A large buffer's pages are given back as
  // they are copied, so memory held at once stays the bytes plus one step.
  std::string take_string();

 private:
  std::string small_;  // the bytes while few
  char* mapped_ = nullptr;
  std::size_t size_ = 0;            // bytes held in `mapped_`
  std::size_t mapped_bytes_ = 0;    // usable room from `mapped_`
  std::size_t reserved_bytes_ = 0;  // address space from `mapped_`, usable or not
  std::size_t released_ = 0;        // bytes from `mapped_` given back by release_before

  void grow(std::size_t need);
};

}  // namespace tarmel
