// The JSON check of large answer bodies (the pass that says whether a body is JSON without
// building it): the input's first byte picks a part size, the rest is the body. Properties: the
// check says what the value-tree parse says (second opinion: json::parse_str), and the check in
// parts, each part walked ahead as though inside an array from a `}, {` in it, gives the same
// answer however the parts fall (marks inside strings, parts that close their array, depth at
// the limit); it holds a few hundred bytes per part and nothing per byte of the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "cost.hpp"
#include "http_client/response_capture.hpp"
#include "json/parse.hpp"

namespace {

// The one walk holds nothing; the walk in parts a record of about 240 bytes per part, a part
// begins at a `}, {` (three bytes at least apart), and the list of parts grows by doubling.
constexpr tarmel::fuzz::CostBound kCheckCost{{192, 4 * tarmel::fuzz::KiB},
                                             {160, 4 * tarmel::fuzz::KiB}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t part = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool whole =
      tarmel::fuzz::measured("fuzz_json_check", "is_valid_json_text", text.size(), kCheckCost,
                             [&] { return tarmel::http_client::is_valid_json_text(text); });
  const bool in_parts = tarmel::fuzz::measured(
      "fuzz_json_check", "is_valid_json_text_in_parts", text.size(), kCheckCost,
      [&] { return tarmel::http_client::is_valid_json_text_in_parts(text, nullptr, part); });
  CHECK(in_parts == whole);
  CHECK(whole == tarmel::json::parse_str(text).ok());
  return 0;
}
