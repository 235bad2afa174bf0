// Fuzzes the text an answer's body becomes when it is made a step at a time: the first byte
// chooses the step (1 to 16 bytes, so that steps fall inside sequences of every length), the
// rest are the body. Counted length, validity and the text made must be those of the whole
// body decoded at once, and the text well-formed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.hpp"
#include "cost.hpp"
#include "http_client/body_text_steps.hpp"
#include "json/utf8.hpp"

namespace {

// The bytes it is handed and the text: three bytes (U+FFFD) per byte at most.
constexpr tarmel::fuzz::CostBound kStepsCost{{12, 4 * tarmel::fuzz::KiB},
                                             {8, 4 * tarmel::fuzz::KiB}};

struct Made {
  std::size_t size;
  bool valid;
  std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const Made made =
      tarmel::fuzz::measured("fuzz_body_text", "BodyTextSteps", body.size(), kStepsCost, [&] {
        tarmel::GrowingBytes bytes;
        bytes.append(body);
        tarmel::http_client::BodyTextSteps steps(std::move(bytes), step);
        while (steps.count_step()) {
        }
        Made m{steps.text_size(), steps.bytes_valid(), {}};
        while (steps.make_step()) {
        }
        m.text = steps.take_text();
        return m;
      });
  const std::string whole = tarmel::json::to_utf8_lossy(body);
  CHECK(made.size == whole.size());
  CHECK(made.valid == tarmel::json::is_valid_utf8(body));
  CHECK(made.text == whole);
  CHECK(tarmel::json::is_valid_utf8(made.text));
  return 0;
}
