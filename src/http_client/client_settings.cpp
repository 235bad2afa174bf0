#include "http_client/client_settings.hpp"

#include <cstdint>
#include <string_view>

namespace tarmel::http_client {

std::optional<std::size_t> parse_max_response_bytes(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  constexpr std::uint64_t kMost = std::uint64_t{1} << 48;
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n == 0 || n > kMost) return std::nullopt;
  return static_cast<std::size_t>(n);
}

}  // namespace tarmel::http_client
