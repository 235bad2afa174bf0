#pragma once
// Runs one JSON text through a record's three readers (value tree, text, bytes) and reports
// each outcome as "ok" or the error message (without position).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"

namespace tarmel::testing {

template <class T>
struct Readers {
  json::Result<T> (*value)(json::Value&&);
  json::Result<T> (*str)(std::string_view);
  json::Result<T> (*slice)(std::string_view);
};

template <class T>
std::string outcome(const json::Result<T>& r) {
  return r.ok() ? "ok" : r.error().message;
}

struct Outcomes {
  std::string value;
  std::string text;  // text and bytes agree (checked, positions included)
};

template <class T>
Outcomes run3(const Readers<T>& readers, std::string_view input) {
  json::Result<T> s = readers.str(input);
  json::Result<T> b = readers.slice(input);
  EXPECT_EQ(outcome(s), outcome(b)) << input;
  if (!s.ok() && !b.ok()) {
    EXPECT_EQ(s.error(), b.error()) << input;
  }
  if (s.ok() && b.ok()) {
    EXPECT_TRUE(*s == *b) << input;
  }
  json::Result<json::Value> tree = json::parse_str(input);
  std::string v =
      tree.ok() ? outcome(readers.value(std::move(tree).value())) : tree.error().message;
  return {v, outcome(s)};
}

// One row of an error table: the input, the outcome from text and bytes, and the outcome
// from a value tree ("" when it is the same).
struct Case {
  std::string input;
  std::string text;
  std::string value = "";
};

template <class T>
void check_cases(const Readers<T>& readers, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    Outcomes o = run3(readers, c.input);
    EXPECT_EQ(o.text, c.text) << "text/bytes: " << c.input;
    EXPECT_EQ(o.value, c.value.empty() ? c.text : c.value) << "value: " << c.input;
  }
}

}  // namespace tarmel::testing
