#pragma once

#include <string>
#include <string_view>

namespace tarmel::updater {

// SHA-256 of `bytes` as 64 lower-case hexadecimal characters, in one pass. Throws
// std::runtime_error only when OpenSSL itself fails.
std::string sha256_hex(std::string_view bytes);

}  // namespace tarmel::updater
