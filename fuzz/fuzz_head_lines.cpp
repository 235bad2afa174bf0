// The lines an answer sends outside its body, read as libcurl hands them to the engine: its heads
// and, after a chunked body, its trailers. Properties: read a line at a time or in pieces of
// whole lines joined (as libcurl hands over what it held while the exchange was paused), the
// lines give the same fields, status, end of the final head and failure at the bound; the count
// of lines and bytes never goes down; once the final head has ended, no line changes the status
// or the head's fields, whatever it begins with.
//
// Input: four bytes of piece sizes in lines (1 to 64, used in turn), then the lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "http_client/detail/head_lines.hpp"

namespace {

// The fields' texts and their rows: a row (two strings, 64 bytes) may take two bytes of input
// (":\n"), but the head bound stops at 1,000 lines; a folded value grows by doubling.
constexpr tarmel::fuzz::CostBound kHeadLinesCost{{8, 256 * tarmel::fuzz::KiB},
                                                 {6, 192 * tarmel::fuzz::KiB}};

using tarmel::http_client::RawHeader;
using tarmel::http_client::TransferResult;
using tarmel::http_client::detail::HeadLines;

struct Outcome {
  TransferResult result;
  bool too_large = false;
  int heads_ended = 0;
};

bool same_fields(const std::vector<RawHeader>& a, const std::vector<RawHeader>& b,
                 std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  return true;
}

// Reads `pieces` in order, checking what must hold after each.
Outcome read_all(const std::vector<std::string_view>& pieces) {
  Outcome o;
  HeadLines h;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  std::size_t head_count = 0;
  std::vector<RawHeader> head;
  long status = 0;
  for (std::string_view piece : pieces) {
    const bool trailers = h.in_trailers();
    const HeadLines::Step step = h.read(piece, o.result);
    CHECK(h.lines() >= lines && h.bytes() >= bytes);
    lines = h.lines();
    bytes = h.bytes();
    if (step == HeadLines::Step::too_large) {
      o.too_large = true;
      return o;
    }
    if (trailers) {
      // Trailers name no head: the status and the head's fields stay as the head left them.
      CHECK(o.result.status_code == status);
      CHECK(o.result.headers.size() - o.result.trailer_fields == head_count);
      CHECK(same_fields(o.result.headers, head, head_count));
    }
    if (step == HeadLines::Step::final_head_ended) ++o.heads_ended;
    if (h.in_trailers() && !trailers) {
      head_count = o.result.headers.size() - o.result.trailer_fields;
      head.assign(o.result.headers.begin(), o.result.headers.begin() + head_count);
      status = o.result.status_code;
    }
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t* cuts = data;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  std::vector<std::string_view> joined;
  for (std::size_t k = 0, at = 0; at < lines.size(); ++k) {
    const std::size_t n = std::min<std::size_t>(1 + cuts[k % 4] % 64, lines.size() - at);
    const char* first = lines[at].data();
    const std::string_view& last = lines[at + n - 1];
    joined.emplace_back(first, static_cast<std::size_t>(last.data() + last.size() - first));
    at += n;
  }
  const Outcome one =
      tarmel::fuzz::measured("fuzz_head_lines", "HeadLines (line by line)", text.size(),
                             kHeadLinesCost, [&] { return read_all(lines); });
  const Outcome pieces = read_all(joined);
  CHECK(one.heads_ended <= 1 && pieces.heads_ended == one.heads_ended);
  CHECK(pieces.too_large == one.too_large);
  if (one.too_large) return 0;
  CHECK(pieces.result.status_code == one.result.status_code);
  CHECK(pieces.result.trailer_fields == one.result.trailer_fields);
  CHECK(pieces.result.headers.size() == one.result.headers.size());
  CHECK(same_fields(pieces.result.headers, one.result.headers, one.result.headers.size()));
  return 0;
}
