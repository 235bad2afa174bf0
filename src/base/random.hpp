#pragma once
// Random bytes from the operating system (getrandom(2)). There is no fallback generator: when
// the system cannot give random bytes the call throws RandomSourceError, a fatal error of the
// operation that needed the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace tarmel {

class RandomSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills `out` completely; retries on EINTR and short reads. Throws RandomSourceError.
void fill_random(std::span<std::uint8_t> out);

}  // namespace tarmel
