// Fuzzes the path reader against the tree it replaced, on the same input. The first line
// holds body rules (paths separated by tabs), the rest is the body:
// - body rules: apply_response_extractors gives what parsing the trimmed body and looking
//   each path up in the tree gave (the same value, or nothing);
// - the reader itself: read_paths fails exactly when and where parse_slice (and, on valid
//   UTF-8, parse_str) fails, with the same error; every value it finds is the value the tree
//   holds at that path, its compact text the tree's compact text;
// - order does not matter: the paths read together, in reverse and one at a time find the
//   same values (the same views of the body). They are also read in a wide array made of the
//   body, more than 64 elements each holding it, every path led there by a step counted near
//   or far from the end, so that far steps stand beside near ones and the elements a far step
//   reads again hold arrays;
// - stream deltas: extract_stream_delta gives what the tree-based reader gave.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "env/body_path.hpp"
#include "env/extractors.hpp"
#include "extractors_reference.hpp"
#include "json/compact_text.hpp"
#include "json/parse.hpp"
#include "json/path_reader.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"
#include "realtime/sse_parser.hpp"

namespace {

using namespace tarmel;

// The path reader walks the text once and builds only the values it finds: what it holds
// follows the rules' steps and the found values' texts (each of eight rules may find the whole
// body and make its text), never a tree of the body (tens of bytes per body byte).
constexpr fuzz::CostBound kReadCost{{12, 64 * fuzz::KiB}, {10, 64 * fuzz::KiB}};
// The rules' own text becomes steps: `[9]` is a step of about 56 bytes for 3 bytes of text, in
// a list that doubles as it grows, so each byte of the rules may cost 64 bytes (40 held).
constexpr std::size_t kRuleTotalPerByte = 64;
constexpr std::size_t kRulePeakPerByte = 40;

// The body rules' bound: the reader's, plus the steps of `rules_bytes` of rule text.
fuzz::CostBound rules_cost(std::size_t rules_bytes) {
  fuzz::CostBound bound = kReadCost;
  bound.total.fixed += kRuleTotalPerByte * rules_bytes;
  bound.peak.fixed += kRulePeakPerByte * rules_bytes;
  return bound;
}

// The value a path reaches in a parsed tree (a repeated key holds its last value there).
const json::Value* tree_lookup(const json::Value& root, const json::Path& path) {
  const json::Value* cur = &root;
  for (const json::PathStep& step : path) {
    if (const json::Object* o = cur->as_object()) {
      cur = step.key ? o->find(*step.key) : nullptr;
    } else if (const json::Array* a = cur->as_array()) {
      if (!step.index) return nullptr;
      const std::uint64_t n = step.index->n;
      if (step.index->from_end) {
        cur = n <= a->size() ? &(*a)[a->size() - n] : nullptr;
      } else {
        cur = n < a->size() ? &(*a)[n] : nullptr;
      }
    } else {
      return nullptr;
    }
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

json::FoundKind kind_of(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::null:
      return json::FoundKind::null;
    case json::Value::Kind::boolean:
      return json::FoundKind::boolean;
    case json::Value::Kind::string:
      return json::FoundKind::string;
    case json::Value::Kind::array:
      return json::FoundKind::array;
    case json::Value::Kind::object:
      return json::FoundKind::object;
    default:
      return json::FoundKind::number;
  }
}

// `input`: the size of the whole input, rules included (the paths' steps are part of it).
void check_reader(std::string_view body, json::InputKind kind, const std::vector<json::Path>& paths,
                  std::size_t input) {
  const json::Result<json::Value> tree =
      kind == json::InputKind::bytes ? json::parse_slice(body) : json::parse_str(body);
  const json::PathRead read = fuzz::measured("fuzz_extractors", "read_paths", input, kReadCost,
                                             [&] { return json::read_paths(body, kind, paths); });
  if (!tree.ok()) {
    CHECK(read.stop == json::PathRead::Stop::failed);
    CHECK(read.error == tree.error());
    return;
  }
  CHECK(read.stop == json::PathRead::Stop::done);
  CHECK(read.found.size() == paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const json::Value* want = tree_lookup(*tree, paths[i]);
    const std::optional<json::Found>& got = read.found[i];
    CHECK(got.has_value() == (want != nullptr));
    if (want == nullptr) continue;
    CHECK(got->kind == kind_of(*want));
    const std::optional<std::string> compact = json::compact_text(got->json, kind);
    CHECK(compact && *compact == json::to_compact(*want));
    if (const std::string* s = want->as_string()) CHECK(json::string_text(got->json, kind) == *s);
  }
  // The whole document as its own compact text.
  const std::optional<std::string> whole = json::compact_text(body, kind);
  CHECK(whole && *whole == json::to_compact(*tree));
}

bool same_found(const std::optional<json::Found>& a, const std::optional<json::Found>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->kind == b->kind && a->json.data() == b->json.data() && a->json.size() == b->json.size();
}

// What each path finds does not depend on the paths read with it or on their order.
void check_order(std::string_view body, const std::vector<json::Path>& paths) {
  const json::PathRead given = json::read_paths(body, json::InputKind::bytes, paths);
  if (given.stop != json::PathRead::Stop::done) return;  // the failure is checked elsewhere
  const std::vector<json::Path> reversed(paths.rbegin(), paths.rend());
  const json::PathRead back = json::read_paths(body, json::InputKind::bytes, reversed);
  CHECK(back.stop == json::PathRead::Stop::done);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    CHECK(same_found(given.found[i], back.found[paths.size() - 1 - i]));
    const json::PathRead alone =
        json::read_paths(body, json::InputKind::bytes, std::span<const json::Path>(&paths[i], 1));
    CHECK(alone.stop == json::PathRead::Stop::done);
    CHECK(same_found(given.found[i], alone.found[0]));
  }
}

// Bodies up to this size are also read inside a wide array made of them.
constexpr std::size_t kWideBodyMax = 512;

// `[[0,B],[1,B],…]` with `count` elements, B the body.
std::string wide_document(std::string_view body, std::size_t count) {
  std::string doc = "[";
  for (std::size_t i = 0; i < count; ++i) {
    doc += i == 0 ? "[" : ",[";
    doc += std::to_string(i);
    doc += ',';
    doc += body;
    doc += ']';
  }
  return doc + "]";
}

// Each path led into the wide array by a step counted from its end that the byte `b` chooses:
// near (1 to 3, or 64) or far (65 to `count`); half of them go on into the body's place.
json::Path wide_path(const json::Path& path, std::uint8_t b, std::size_t count) {
  const std::uint64_t far_span = count - 64;
  const std::uint64_t choices[4] = {1 + (b >> 2) % 3u, 64, 65 + (b >> 2) % far_span, count};
  json::Path wide = {json::PathStep{std::nullopt, json::ArrayIndex{choices[b & 3], true}}};
  if ((b & 4) != 0) wide.push_back(json::PathStep{std::nullopt, json::ArrayIndex{1, true}});
  wide.insert(wide.end(), path.begin(), path.end());
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view head =
      lf == std::string_view::npos ? std::string_view() : input.substr(0, lf);
  const std::string_view body = lf == std::string_view::npos ? input : input.substr(lf + 1);

  std::vector<std::string_view> rule_paths;
  for (std::size_t at = 0; at <= head.size() && rule_paths.size() < 8;) {
    const std::size_t tab = std::min(head.find('\t', at), head.size());
    rule_paths.push_back(head.substr(at, tab - at));
    at = tab + 1;
  }

  // Body rules, end to end.
  ResponseRecord response;
  response.status = 200;
  response.body_raw = std::string(body);
  std::vector<ResponseExtractor> rules;
  for (std::size_t i = 0; i < rule_paths.size(); ++i) {
    rules.push_back(
        {true, ExtractorSource::body, std::string(rule_paths[i]), "v" + std::to_string(i), false});
  }
  const std::vector<ExtractorMatch> matches =
      fuzz::measured("fuzz_extractors", "apply_response_extractors", size, rules_cost(head.size()),
                     [&] { return env::apply_response_extractors(rules, response); });
  std::size_t m = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const std::optional<std::string> want = reference::body_rule(body, rule_paths[i]);
    if (!want) continue;
    CHECK(m < matches.size());
    CHECK(matches[m].variable == rules[i].variable);
    CHECK(matches[m].value == *want);
    ++m;
  }
  CHECK(m == matches.size());

  // The reader on the body as it stands, with the paths that parse.
  std::vector<json::Path> paths;
  for (std::string_view p : rule_paths) {
    if (std::optional<json::Path> steps = env::parse_body_path(p)) paths.push_back(*steps);
  }
  check_reader(body, json::InputKind::bytes, paths, size);
  const std::string text = json::to_utf8_lossy(body);
  check_reader(text, json::InputKind::text, paths, size);
  check_order(body, paths);

  if (body.size() <= kWideBodyMax && json::parse_slice(body).ok()) {
    const std::size_t count = 65 + size % 8;
    const std::string wide = wide_document(body, count);
    std::vector<json::Path> wide_paths;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::uint8_t b = i < head.size() ? static_cast<std::uint8_t>(head[head.size() - 1 - i])
                                             : static_cast<std::uint8_t>(i * 37);
      wide_paths.push_back(wide_path(paths[i], b, count));
    }
    check_reader(wide, json::InputKind::bytes, wide_paths, wide.size() + head.size());
    check_order(wide, wide_paths);
  }

  // Stream deltas see text only (the stream reader decodes bytes first).
  CHECK(realtime::extract_stream_delta(text) == reference::extract_stream_delta(text));
  return 0;
}
