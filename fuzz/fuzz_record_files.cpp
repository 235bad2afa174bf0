// Fuzzes the readers of the data folder's record files: the collection and environment readers,
// the write order number at a file's end and the write order file. None may crash; a number
// read is one this program could have given, and a record read and written again with it reads
// back the same. The write order file's text is taken exactly when a plain reading of it (one
// line end at most, digits without a leading zero, counted in a wider integer) finds such a
// number, and the writer writes that number back as the text read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cost.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"
#include "storage/record_files.hpp"

namespace {

// A record holds its texts, rows and ids: a row is a few strings (about 130 bytes) and "{}" in
// the file spells one in two or three bytes.
constexpr tarmel::fuzz::CostBound kRecordCost{{192, 64 * tarmel::fuzz::KiB},
                                              {128, 64 * tarmel::fuzz::KiB}};

// `clean` gives the stored form (no blank rows), which is what a file holds.
template <class Record, class Read, class Write, class Clean>
void check_round_trip(const char* reader, std::string_view text, Read read, Write write,
                      Clean clean) {
  const auto seq = tarmel::storage::detail::write_seq_of(text);
  if (seq && *seq > tarmel::storage::kMaxWriteSeq) std::abort();
  std::optional<Record> record = tarmel::fuzz::measured("fuzz_record_files", reader, text.size(),
                                                        kRecordCost, [&] { return read(text); });
  if (!record) return;
  const std::string again = write(*record, seq.value_or(1));
  const std::optional<Record> back = read(again);
  if (!back || !(*back == clean(*record))) std::abort();
  if (tarmel::storage::detail::write_seq_of(again) != seq.value_or(1)) std::abort();
}

// The write order file's number by a plain reading, as the program's writer writes it.
std::optional<std::uint64_t> plain_write_order(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > 40 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned __int128 value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value > tarmel::storage::kMaxWriteSeq) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

void check_write_order(std::string_view text) {
  const auto seq = tarmel::storage::parse_write_order(text);
  if (seq != plain_write_order(text)) std::abort();
  if (!seq) return;
  const std::string again = tarmel::storage::write_order_text(*seq);
  if (again != text && again != std::string(text) + "\n") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_write_order(text);
  namespace detail = tarmel::storage::detail;
  check_round_trip<tarmel::Collection>(
      "read_collection", text, [](std::string_view t) { return detail::read_collection(t); },
      [](const tarmel::Collection& c, std::uint64_t n) {
        return detail::collection_file_text(c, n);
      },
      [](const tarmel::Collection& c) { return tarmel::sanitize_collection(c); });
  check_round_trip<tarmel::Environment>(
      "read_environment", text, [](std::string_view t) { return detail::read_environment(t); },
      [](const tarmel::Environment& e, std::uint64_t n) {
        return detail::environment_file_text(e, n);
      },
      [](const tarmel::Environment& e) { return tarmel::sanitize_environment(e); });
  return 0;
}
