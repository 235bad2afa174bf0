// The OpenAPI import on arbitrary text: JSON and YAML readers, the walk, samples and security
// mapping must neither crash nor run away, whatever the document holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/utf8.hpp"
#include "openapi/import_openapi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The route hands over text only (bodies are decoded JSON strings, fetches decoded lossily).
  if (!tarmel::json::is_valid_utf8(text)) return 0;
  (void)tarmel::openapi::import_openapi(text, std::string_view("http://127.0.0.1:8080/spec"), true);
  return 0;
}
