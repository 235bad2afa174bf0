// Fuzzes the bytes reader: whole-document parses into a value tree, a record read and value
// skipping. Results are all or nothing: an accepted document writes back (compact and
// indented) to text that parses to the same tree, and text input agrees with bytes input on
// valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"

namespace {

struct Row {
  bool enabled = true;
  std::string key;
  std::optional<std::uint16_t> status;
  std::vector<std::string> path;
  tarmel::json::Value extra;
};

// The value tree costs a node per value, and "[0,0,0" spells a value in two bytes (the row
// record holds a tree in `extra`).
constexpr tarmel::fuzz::CostBound kTreeCost{{160, 64 * tarmel::fuzz::KiB},
                                            {96, 64 * tarmel::fuzz::KiB}};
constexpr const char* kTarget = "fuzz_json_reader";

}  // namespace

template <>
struct tarmel::json::RecordTraits<Row> {
  static constexpr std::string_view expecting = "struct Row";
  static constexpr auto fields =
      json::fields(field<&Row::enabled>("enabled", defaulted), field<&Row::key>("key"),
                   field<&Row::status>("status", optional), field<&Row::path>("path", defaulted),
                   field<&Row::extra>("extra", defaulted));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarmel::json;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  using tarmel::fuzz::measured;
  Result<Value> bytes =
      measured(kTarget, "parse_slice", size, kTreeCost, [&] { return parse_slice(input); });
  if (bytes.ok()) {
    CHECK(is_valid_utf8(to_compact(*bytes)));
    Result<Value> again = parse_slice(to_compact(*bytes));
    CHECK(again.ok());
    Result<Value> pretty = parse_slice(to_pretty(*bytes));
    CHECK(pretty.ok());
    CHECK(to_compact(*again) == to_compact(*bytes));
    CHECK(to_compact(*pretty) == to_compact(*bytes));
    Reader skip(input, InputKind::bytes);
    CHECK(skip.skip_value() && skip.finish());
  } else {
    CHECK(!bytes.error().message.empty());
    CHECK(bytes.error().position.has_value());
  }
  if (is_valid_utf8(input)) {
    Result<Value> text =
        measured(kTarget, "parse_str", size, kTreeCost, [&] { return parse_str(input); });
    CHECK(text.ok() == bytes.ok());
    if (text.ok()) CHECK(to_compact(*text) == to_compact(*bytes));
  }

  Result<Row> row =
      measured(kTarget, "read_slice<Row>", size, kTreeCost, [&] { return read_slice<Row>(input); });
  if (row.ok()) CHECK(is_valid_utf8(row->key));
  if (bytes.ok()) {
    Result<Row> from_tree = read_value<Row>(std::move(*bytes));
    (void)from_tree;
  }
  return 0;
}
