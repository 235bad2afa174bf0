#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tarmel::updater {

// SHA-256 of bytes given in pieces. Throws std::runtime_error only when OpenSSL itself fails.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal characters; the object is spent.
  std::string hex();

 private:
  struct Free {
    void operator()(void* ctx) const;
  };
  std::unique_ptr<void, Free> ctx_;
};

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters, in one pass. Throws
// std::runtime_error only when OpenSSL itself fails.
std::string sha256_hex(std::string_view bytes);

}  // namespace tarmel::updater
