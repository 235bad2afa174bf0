// Fuzzes the text an answer's body becomes when it is made a step at a time: the first byte
// chooses the step (1 to 16 bytes, so that steps fall inside sequences of every length), the
// rest are the body. Counted length, validity and the text made must be those of the whole
// body decoded at once, and the text well-formed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_client/body_text_steps.hpp"
#include "json/utf8.hpp"

#define CHECK(cond)            \
  do {                         \
    if (!(cond)) std::abort(); \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  tarmel::GrowingBytes bytes;
  bytes.append(body);
  tarmel::http_client::BodyTextSteps steps(std::move(bytes), step);
  while (steps.count_step()) {
  }
  const std::string whole = tarmel::json::to_utf8_lossy(body);
  CHECK(steps.text_size() == whole.size());
  CHECK(steps.bytes_valid() == tarmel::json::is_valid_utf8(body));
  while (steps.make_step()) {
  }
  const std::string text = steps.take_text();
  CHECK(text == whole);
  CHECK(tarmel::json::is_valid_utf8(text));
  return 0;
}
