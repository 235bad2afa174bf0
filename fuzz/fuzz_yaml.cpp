// The YAML reader alone on arbitrary text. An accepted document gives a tree whose JSON form
// is strict UTF-8 and reads back as the same tree (numbers that JSON cannot spell aside), and
// whose size follows the text's: the text's own nodes plus what the aliases' budget allows.
// The second opinion: JSON is YAML, so text the JSON reader accepts reads as the JSON reader's
// tree. A JSON text on one line, without tabs and at most 1024 bytes long (an implicit key
// is at most that long and on one line in YAML) must be accepted, unless it repeats a key
// (a YAML mapping's keys are unique; the JSON reader keeps the later value) or holds a
// character YAML does not allow in a stream (DEL, C1 controls, U+FFFE, U+FFFF), which a JSON
// string may hold. Any text read after a leading byte-order mark reads as it does without one.
// Nothing of a text is left unread: a flow collection on one line that reads as a document,
// however long, reads as the value of a key with another key after it, and both are there.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "json/parse.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"
#include "json_members.hpp"
#include "openapi/yaml_reader.hpp"

namespace {

using tarmel::json::Value;

// The parser's events and the tree: a node per value, and "[0,0" spells one in two bytes.
constexpr tarmel::fuzz::CostBound kYamlCost{{256, 256 * tarmel::fuzz::KiB},
                                            {160, 256 * tarmel::fuzz::KiB}};
// Aliases are copies by design: a text with one ("*") may add their budget.
constexpr tarmel::fuzz::CostBound kYamlAliasCost{
    {256, 256 * tarmel::fuzz::KiB + 2 * tarmel::openapi::kYamlAliasBudget},
    {160, 256 * tarmel::fuzz::KiB + tarmel::openapi::kYamlAliasBudget}};

// Whether every character of the valid UTF-8 `text` is one a YAML stream may hold: tab, line
// breaks, U+0020..U+007E, U+0085, U+00A0..U+D7FF, U+E000..U+FFFD and above U+FFFF.
bool yaml_printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      cp = b & 0x07u;
      len = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0Fu;
      len = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1Fu;
      len = 2;
    }
    for (std::size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i += len;
    const bool ok = cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) ||
                    cp == 0x85 || (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                    cp >= 0x10000;
    if (!ok) return false;
  }
  return true;
}

struct Shape {
  std::size_t bytes = 0;    // estimated as the reader's alias budget counts a node
  bool finite = true;       // every number has a JSON spelling
  std::size_t members = 0;  // of all objects
};

Shape shape_of(const Value& root) {
  Shape s;
  std::vector<const Value*> todo{&root};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    s.bytes += 64;
    if (const double* d = v->as_f64(); d && !std::isfinite(*d)) s.finite = false;
    if (const std::string* t = v->as_string()) {
      s.bytes += t->size();
    } else if (const auto* a = v->as_array()) {
      for (const Value& e : *a) todo.push_back(&e);
    } else if (const auto* o = v->as_object()) {
      for (const auto& [k, e] : *o) {
        s.bytes += k.size();
        ++s.members;
        todo.push_back(&e);
      }
    }
  }
  return s;
}

// The same tree, numbers compared by value: the YAML core schema reads "-0" and "1" as
// integers where the JSON reader keeps "-0" as a float.
bool same_tree(const Value& a, const Value& b) {
  const bool a_number = a.as_f64() || a.as_i64() || a.as_u64();
  const bool b_number = b.as_f64() || b.as_i64() || b.as_u64();
  if (a_number || b_number) {
    if (!a_number || !b_number) return false;
    if (a.as_f64() == nullptr && b.as_f64() == nullptr) return a == b;
    return a.to_f64() == b.to_f64();
  }
  if (const auto* x = a.as_array()) {
    const auto* y = b.as_array();
    if (y == nullptr || x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!same_tree((*x)[i], (*y)[i])) return false;
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto* y = b.as_object();
    if (y == nullptr || x->size() != y->size()) return false;
    auto j = y->begin();
    for (auto i = x->begin(); i != x->end(); ++i, ++j)
      if (i->first != j->first || !same_tree(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every caller hands the reader text (decoded JSON strings, fetches decoded lossily).
  if (!tarmel::json::is_valid_utf8(text)) return 0;
  const bool aliases = text.find('*') != std::string_view::npos;
  auto tree =
      tarmel::fuzz::measured("fuzz_yaml", "parse_yaml", size, aliases ? kYamlAliasCost : kYamlCost,
                             [&] { return tarmel::openapi::parse_yaml(text); });
  // A leading byte-order mark is no part of the text: the same text after one reads to the
  // same tree, or is refused with the same words at the same line and column.
  if (text.substr(0, 3) != "\xEF\xBB\xBF") {
    auto marked = tarmel::openapi::parse_yaml("\xEF\xBB\xBF" + std::string(text));
    CHECK(marked.ok() == tree.ok());
    if (tree.ok()) {
      CHECK(tarmel::json::to_compact(*marked) == tarmel::json::to_compact(*tree));
    } else {
      CHECK(marked.error() == tree.error());
    }
  }
  if (tree.ok() && !text.empty() && (text.front() == '[' || text.front() == '{') &&
      text.find_first_of("\r\n") == std::string_view::npos &&
      text.find("\u0085") == std::string_view::npos &&
      text.find("\u2028") == std::string_view::npos &&
      text.find("\u2029") == std::string_view::npos) {
    auto within = tarmel::openapi::parse_yaml("head: " + std::string(text) + "\ntail: 1\n");
    if (within.ok()) {
      const auto* members = within->as_object();
      CHECK(members != nullptr && members->size() == 2);
      CHECK(tarmel::json::to_compact(*within->get("head")) == tarmel::json::to_compact(*tree));
      CHECK(tarmel::json::to_compact(*within->get("tail")) == "1");
    } else {
      // One level more than the text alone.
      CHECK(within.error().find("nests deeper than") != std::string::npos);
    }
  }
  const auto json = tarmel::json::parse_str(text);
  if (!tree.ok()) {
    CHECK(!tree.error().empty());
    if (json.ok() && text.size() <= 1024 &&
        text.find_first_of("\t\r\n") == std::string_view::npos && yaml_printable(text))
      CHECK(tarmel::fuzz::members_written(text) > shape_of(*json).members);
    return 0;
  }
  if (json.ok() && shape_of(*json).finite) CHECK(same_tree(*json, *tree));
  const Shape shape = shape_of(*tree);
  // A node of the text costs at most a slot per byte and its texts; aliases add at most
  // their budget.
  CHECK(shape.bytes <= tarmel::openapi::kYamlAliasBudget + text.size() + 64 * (text.size() + 1));
  const std::string compact = tarmel::json::to_compact(*tree);
  CHECK(tarmel::json::is_valid_utf8(compact));
  auto again = tarmel::json::parse_str(compact);
  CHECK(again.ok());
  if (shape.finite) CHECK(*again == *tree);
  return 0;
}
