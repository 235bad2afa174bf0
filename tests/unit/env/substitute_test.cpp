#include "env/substitute.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "env/env_fixture.hpp"

namespace tarmel::env {
namespace {

using test::make_env;
using test::var;

TEST(Substitute, Table) {
  const Environment env = make_env({
      var(" name ", "World"),
      var("dup", ""),
      var("dup", "second"),
      var("off", "x", false),
      var("a", "A"),
      var("nested", "{{a}}"),
      var("spaced", "  v  "),
  });
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello {{name}}!", "Hello World!"},
      {"{{ name }}", "World"},
      {"{{dup}}", ""},                   // first enabled match wins, even when empty
      {"{{off}}", "{{off}}"},            // disabled variables are never consulted
      {"{{nested}}", "{{a}}"},           // inserted text is not scanned again
      {"{{a}}{{b}}", "A{{b}}"},          // unknown stays as written
      {"{{ x", "{{ x"},                  // unclosed
      {"pre {{a}} {{ x", "pre A {{ x"},  // unclosed after a replaced one
      {"{{{a}}", "{{{a}}"},              // inner text "{a" holds a brace
      {"{{a}}}", "A}"},
      {"{{\nname}}", "{{\nname}}"},          // line feed inside
      {"{{ unknown  }}", "{{ unknown  }}"},  // kept untrimmed
      {"{{}}", "{{}}"},                      // no blank-key variable here
      {"{{spaced}}", "  v  "},               // value inserted as stored
      {"no braces", "no braces"},
      {"}}{{a}}", "}}A"},
      {"{{NAME}}", "{{NAME}}"},  // case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_env_vars(c.in, env), c.out) << c.in;
}

TEST(Substitute, BlankNameMatchesBlankKeyRow) {
  const Environment env = make_env({var("a", "1"), var("  ", "")});
  EXPECT_EQ(substitute_env_vars("x{{}}y{{  }}z", env), "xyz");
  const Environment filled = make_env({var("", "B")});
  EXPECT_EQ(substitute_env_vars("{{ }}", filled), "B");
}

TEST(Substitute, WithoutEnvironmentOrVariables) {
  EXPECT_EQ(substitute_env_vars("{{a}}", std::nullopt), "{{a}}");
  const std::optional<Environment> none;
  EXPECT_EQ(substitute_env_vars("{{a}}", none), "{{a}}");
  EXPECT_EQ(substitute_env_vars("{{a}}", make_env({})), "{{a}}");
}

TEST(Substitute, UnicodeWhiteSpaceTrimmedFromKeysAndNames) {
  // U+00A0 and U+3000 around the key and the name.
  const Environment env = make_env({var("\xC2\xA0k\xE3\x80\x80", "v")});
  EXPECT_EQ(substitute_env_vars("{{\xE3\x80\x80k }}", env), "v");
}

// The table a run of lookups shares finds what the walk over the list finds: the first
// enabled variable of a trimmed key, disabled ones never, case and blank keys as written.
TEST(Substitute, TableFindsWhatTheListWalkFinds) {
  const Environment env = make_env({
      var("off", "disabled first", false),
      var("off", "enabled second"),
      var(" dup", "first"),
      var("dup ", "second"),
      var("Case", "upper"),
      var("case", "lower"),
      var("  ", "blank"),
      var("", "empty"),
      var("\xC2\xA0u\xE3\x80\x80", "unicode"),
      var("gone", "x", false),
  });
  const VariableTable table(env);
  for (const char* name : {"off", "dup", "Case", "case", "CASE", "", "u", "gone", "none", " dup"}) {
    EXPECT_EQ(lookup_variable(table, name), lookup_variable(env, name)) << '"' << name << '"';
  }
  EXPECT_EQ(lookup_variable(table, "off")->value, "enabled second");
  EXPECT_EQ(lookup_variable(table, "dup")->value, "first");
  EXPECT_EQ(lookup_variable(table, "")->value, "blank");
  EXPECT_EQ(substitute_env_vars("{{off}}{{dup}}{{case}}{{}}{{gone}}", table),
            substitute_env_vars("{{off}}{{dup}}{{case}}{{}}{{gone}}", env));
}

// Many placeholders over many variables: every one is found by its name, the last variable
// as well as the first, and a repeated key keeps its first value.
TEST(Substitute, ManyPlaceholdersOverManyVariables) {
  Environment env = make_env({});
  constexpr int kVars = 20'000;
  for (int i = 0; i < kVars; ++i)
    env.variables.push_back(var("v" + std::to_string(i), std::to_string(i)));
  env.variables.push_back(var("v0", "later"));
  std::string text;
  std::string expected;
  for (int i = kVars - 1; i >= 0; i -= 7) {
    text += "{{v" + std::to_string(i) + "}}-";
    expected += std::to_string(i) + "-";
  }
  text += "{{v0}}{{missing}}";
  expected += "0{{missing}}";
  EXPECT_EQ(substitute_env_vars(text, env), expected);
}

}  // namespace
}  // namespace tarmel::env
