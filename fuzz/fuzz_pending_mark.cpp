// Fuzzes the reader of an update's pending mark, the file a start reads to decide whether to
// take a build out of the program's place. A mark is read whole or not at all: an accepted one
// holds only well-formed values, and writes back to text that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "check.hpp"
#include "cost.hpp"
#include "updater/pending_mark.hpp"

namespace {

// A mark is a few fixed fields: what is held follows its texts.
constexpr tarmel::fuzz::CostBound kMarkCost{{16, 16 * tarmel::fuzz::KiB},
                                            {8, 16 * tarmel::fuzz::KiB}};

bool lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarmel::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mark = tarmel::fuzz::measured("fuzz_pending_mark", "parse_pending_mark", size,
                                           kMarkCost, [&] { return parse_pending_mark(text); });
  if (!mark) return 0;
  CHECK(lower_hex_digest(mark->previous.sha256));
  CHECK(mark->previous.mode <= 07777);
  if (mark->installed) CHECK(lower_hex_digest(mark->installed->sha256));
  const std::string again = pending_mark_text(*mark);
  CHECK(parse_pending_mark(again) == mark);
  // A prefix of an accepted mark (a mark cut short by a crash) describes nothing.
  CHECK(!parse_pending_mark(text.substr(0, text.size() - 1)));
  return 0;
}
