// The YAML reader alone on arbitrary text. An accepted document gives a tree whose JSON form
// is strict UTF-8 and reads back as the same tree (numbers that JSON cannot spell aside), and
// whose size follows the text's: the text's own nodes plus what the aliases' budget allows.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/parse.hpp"
#include "json/utf8.hpp"
#include "json/write.hpp"
#include "openapi/yaml_reader.hpp"

#define CHECK(cond)            \
  do {                         \
    if (!(cond)) std::abort(); \
  } while (0)

namespace {

using tarmel::json::Value;

struct Shape {
  std::size_t bytes = 0;  // estimated as the reader's alias budget counts a node
  bool finite = true;     // every number has a JSON spelling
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
        todo.push_back(&e);
      }
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every caller hands the reader text (decoded JSON strings, fetches decoded lossily).
  if (!tarmel::json::is_valid_utf8(text)) return 0;
  auto tree = tarmel::openapi::parse_yaml(text);
  if (!tree.ok()) {
    CHECK(!tree.error().empty());
    return 0;
  }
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
