// `mremap` as kernels before 6.17 have it: a range to move must lie within one mapping, else
// the call fails with EFAULT (newer kernels move a range that spans several). Linked into a
// test program, or preloaded into tarmel (LD_PRELOAD), it makes code that relies on the newer
// rule fail on this machine too. It reads /proc/self/maps with plain system calls (no
// allocation) and makes the move itself with the system call. A test may also make a chosen
// call fail (see one_mapping_mremap.hpp).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "one_mapping_mremap.hpp"

extern "C" {
int mremap_fail_countdown = 0;
void (*mremap_on_failure)(void* old_address) = nullptr;
}

namespace {

// Parses "start-end" at the head of a /proc/self/maps line.
bool parse_range(const char* line, const char* end, std::uintptr_t& from, std::uintptr_t& to) {
  std::uintptr_t* out = &from;
  from = to = 0;
  for (const char* p = line; p < end; ++p) {
    const char c = *p;
    if (c == '-' && out == &from) {
      out = &to;
    } else if (c >= '0' && c <= '9') {
      *out = *out * 16 + static_cast<std::uintptr_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      *out = *out * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
    } else {
      return out == &to;
    }
  }
  return false;
}

// True when [from, from + bytes) lies within one mapping (or the maps cannot be read).
bool within_one_mapping(std::uintptr_t from, std::size_t bytes) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[16384];
  std::size_t held = 0;
  bool found = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf + held, sizeof buf - held);
    if (n <= 0) break;
    held += static_cast<std::size_t>(n);
    std::size_t line = 0;
    for (std::size_t i = 0; i < held; ++i) {
      if (buf[i] != '\n') continue;
      std::uintptr_t a = 0;
      std::uintptr_t b = 0;
      if (parse_range(buf + line, buf + i, a, b) && a <= from && from < b)
        found = bytes <= b - from;
      line = i + 1;
    }
    std::memmove(buf, buf + line, held - line);
    held -= line;
    if (held == sizeof buf) held = 0;  // a line longer than the buffer: its range was read
  }
  ::close(fd);
  return found;
}

}  // namespace

extern "C" void* mremap(void* old_address, std::size_t old_size, std::size_t new_size, int flags,
                        ...) noexcept {
  void* new_address = nullptr;
  if (flags & MREMAP_FIXED) {
    va_list more;
    va_start(more, flags);
    new_address = va_arg(more, void*);
    va_end(more);
  }
  if (mremap_fail_countdown > 0 && --mremap_fail_countdown == 0) {
    if (mremap_on_failure) mremap_on_failure(old_address);
    errno = ENOMEM;
    return MAP_FAILED;
  }
  if (old_size > 0 &&
      !within_one_mapping(reinterpret_cast<std::uintptr_t>(old_address), old_size)) {
    errno = EFAULT;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(
      ::syscall(SYS_mremap, old_address, old_size, new_size, flags, new_address));
}
