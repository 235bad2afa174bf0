#pragma once
// Bodies of the shapes that cost a path reader most, each beside a control of the same size
// that lacks what makes the shape costly. Used by the path reader's tests and benchmark.

#include <cstdint>
#include <string>
#include <vector>

#include "json/path_reader.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace tarmel::json {

struct Shape {
  const char* name;
  std::string doc;
  std::vector<Path> paths;
};

// The value the tree holds at `path`, as compact text; "none" where there is none.
inline std::string tree_value(const Value& root, const Path& path) {
  const Value* v = &root;
  for (const PathStep& step : path) {
    const Value* next = nullptr;
    if (const Array* a = v->as_array(); a != nullptr && step.index) {
      const ArrayIndex& ix = *step.index;
      if (!ix.from_end && ix.n < a->size()) next = &(*a)[ix.n];
      if (ix.from_end && ix.n <= a->size()) next = &(*a)[a->size() - ix.n];
    } else if (v->as_object() != nullptr && step.key) {
      next = v->get(*step.key);
    }
    if (next == nullptr) return "none";
    v = next;
  }
  return to_compact(*v);
}

namespace path_shapes {

inline PathStep key(std::string k) {
  return {std::move(k), std::nullopt};
}
inline PathStep at(std::uint64_t n, bool from_end) {
  return {std::nullopt, ArrayIndex{n, from_end}};
}

inline std::string numbers_up_to(std::size_t size) {
  std::string s = "[0";
  for (int i = 1; s.size() < size; ++i) s += "," + std::to_string(i % 1000);
  return s + "]";
}

// An object 120 deep that repeats its key at every level, the deeper object in the last
// member: the value of $.a holds 119 objects that each repeat a key. Control: the first
// member's key differs.
inline Shape nested_repeats(std::size_t size, bool control) {
  std::string doc = numbers_up_to(size);
  const std::string head = control ? R"({"x":0,"b":[1,2],"a":)" : R"({"a":0,"b":[1,2],"a":)";
  for (int level = 0; level < 120; ++level) doc = head + doc + "}";
  return {"nested repeats of one key, 120 deep", doc, {{key("a")}, {key("a"), key("a"), key("b")}}};
}

// One object whose key comes again and again, each member a small object that repeats its own
// key. Control: every key differs.
inline Shape repeats_at_one_level(std::size_t size, bool control) {
  std::string doc = "{";
  for (int i = 0; doc.size() < size; ++i) {
    const std::string n = std::to_string(i);
    doc += control ? R"("a)" + n + R"(":{"x":)" + n + R"(,"y":1},"b)" + n + R"(":0,)"
                   : R"("a":{"x":)" + n + R"(,"x":1},"b)" + std::to_string(i % 7) + R"(":0,)";
  }
  doc += R"("z":0})";
  return {"repeats of one key at one level", doc, {{key("a")}, {}, {key("b3")}}};
}

// A string that is escapes from end to end, inside an array and under a key. Control: plain
// letters.
inline Shape escaped_string(std::size_t size, bool control) {
  std::string s;
  while (s.size() < size) s += control ? "abcdefghijklmnop" : R"(\n\"\u00e9\\)";
  return {"a long string of escapes", "[{\"s\":\"" + s + "\"}]", {{at(1, true), key("s")}, {}}};
}

// 120 arrays inside each other, each step counted from the end. Control: the same elements
// counted from the start.
inline Shape from_end_chain(std::size_t size, bool control) {
  std::string doc = numbers_up_to(size);
  Path path;
  for (int level = 0; level < 120; ++level) {
    doc = "[[0]," + doc + "]";
    path.push_back(at(1, !control));
  }
  Path second = path;
  second.back() = at(control ? 0 : 2, !control);
  return {"steps from the end, 120 deep", doc, {path, second}};
}

// A wide array and 40 rules counted far from its end. Control: one such rule.
inline Shape far_from_end(std::size_t size, bool control) {
  std::string doc = "[";
  for (int i = 0; doc.size() < size; ++i) doc += "[" + std::to_string(i) + ",\"x\"],";
  doc += "[0]]";
  std::vector<Path> paths;
  for (std::uint64_t k = 0; k < (control ? 1 : 40); ++k)
    paths.push_back({at(65 + 997 * k, true), at(2, true)});
  return {"40 rules far from the end", doc, paths};
}

// 40 arrays inside each other, each the 66th element from the end of the one around it, and a
// rule that goes down through all of them to a number: every step counts far from the end.
// Control: the same elements counted from the start.
inline Shape far_chain(std::size_t size, bool control) {
  std::string zeros;
  for (int i = 0; i < 65; ++i) zeros += ",0";
  std::string doc = numbers_up_to(size);
  Path path = {control ? at(100, false) : at(66, true)};
  for (int level = 0; level < 40; ++level) {
    doc = "[" + doc + zeros + "]";
    path.insert(path.begin(), control ? at(0, false) : at(66, true));
  }
  return {"far steps from the end, 40 deep", doc, {path}};
}

// About 350,000 small objects and 64 rules, each a step near the end (the k-th last) and a
// member. Control: one such rule.
inline Shape near_rules(std::size_t size, bool control) {
  std::string doc = "[";
  for (int i = 0; doc.size() < size; ++i) doc += R"({"x":)" + std::to_string(i) + R"(,"k":"ab"},)";
  doc += R"({"x":0}])";
  std::vector<Path> paths;
  for (std::uint64_t k = 1; k <= (control ? 1 : 64); ++k) paths.push_back({at(k, true), key("x")});
  return {"64 rules near the end over small objects", doc, paths};
}

// One element holding an 8 MiB array, 65 small ones after it, and 40 rules far from the end
// into that element, each to one of the array's last elements. Control: one such rule.
inline Shape far_rules_into_one_element(std::size_t size, bool control) {
  std::string zeros;
  for (int i = 0; i < 65; ++i) zeros += ",0";
  const std::string doc = "[" + numbers_up_to(size) + zeros + "]";
  std::vector<Path> paths;
  for (std::uint64_t k = 1; k <= (control ? 1 : 40); ++k)
    paths.push_back({at(66, true), at(k, true)});
  return {"40 far rules into one element holding a large array", doc, paths};
}

}  // namespace path_shapes

// Shapes below kPathShapeKinds cost each read a bounded amount per body byte; the next
// kRuleCountShapeKinds cost what their rules' count makes them cost and are only measured.
inline constexpr int kPathShapeKinds = 6;
inline constexpr int kRuleCountShapeKinds = 2;

inline Shape path_shape(int kind, std::size_t size, bool control) {
  using namespace path_shapes;
  switch (kind) {
    case 0:
      return nested_repeats(size, control);
    case 1:
      return repeats_at_one_level(size, control);
    case 2:
      return escaped_string(size, control);
    case 3:
      return from_end_chain(size, control);
    case 4:
      return far_from_end(size, control);
    case 5:
      return far_chain(size, control);
    case 6:
      return near_rules(size, control);
    default:
      return far_rules_into_one_element(size, control);
  }
}

}  // namespace tarmel::json
