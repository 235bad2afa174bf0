/*
 * Fills the whole span from getrandom, calling again after short reads and interrupts, and turns
 * every other failure into RandomSourceError.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarmel {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RandomSourceError(std::string("random source unavailable: ") + std::strerror(errno));
    }
    // A read of zero bytes would leave `done` unchanged and loop forever, so it throws instead.
    if (n == 0) throw RandomSourceError("random source unavailable: no bytes returned");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tarmel
