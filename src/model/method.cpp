/*
 * Reads a typed method name as an HttpMethod. The text is trimmed, its ASCII letters are
 * upper-cased and it is matched against a fixed table. For example, " post " gives POST, while
 * "Get2" or an empty text gives none.
 */
#include "model/method.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace tarmel {

std::optional<HttpMethod> normalize_method(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, HttpMethod>, 9> kMethods = {{
      {"GET", HttpMethod::GET},
      {"POST", HttpMethod::POST},
      {"PUT", HttpMethod::PUT},
      {"PATCH", HttpMethod::PATCH},
      {"DELETE", HttpMethod::DELETE},
      {"HEAD", HttpMethod::HEAD},
      {"OPTIONS", HttpMethod::OPTIONS},
      {"SSE", HttpMethod::SSE},
      {"WS", HttpMethod::WS},
  }};
  // Only ASCII letters change case, so a spelling holding other characters finds no match.
  const std::string upper = ascii_upper(trim(text));
  for (const auto& [name, method] : kMethods) {
    if (upper == name) return method;
  }
  return std::nullopt;
}

}  // namespace tarmel
