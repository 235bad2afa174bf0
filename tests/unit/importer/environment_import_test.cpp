#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "importer/environment_import.hpp"

using namespace tarmel;
using importer::import_environment;

namespace {

Environment must_import(const std::string& text, const std::string& name = "Given") {
  auto r = import_environment(text, name);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Environment{};
}

// The variables without the trailing blank row (which must be there).
std::vector<EnvVar> vars(const Environment& e) {
  EXPECT_FALSE(e.variables.empty());
  EXPECT_TRUE(e.variables.back().key.empty() && e.variables.back().value.empty());
  return {e.variables.begin(), e.variables.end() - (e.variables.empty() ? 0 : 1)};
}

}  // namespace

TEST(EnvironmentImport, PostmanDocument) {
  Environment e = must_import(R"(  {"id":"x","name":"Prod","values":[
      {"key":" token ","value":" v ","type":"secret","enabled":false},
      {"key":"  ","value":"skipped"}, 3,
      {"key":"a","value":1,"enabled":"yes","type":"Secret"},
      {"key":"a","value":"dup"}]} )");
  EXPECT_EQ(e.name, "Prod");
  EXPECT_EQ(vars(e),
            (std::vector<EnvVar>{
                {false, "token", " v ", true}, {true, "a", "", false}, {true, "a", "dup", false}}));
  // No name in the document: the given name, untouched; an empty `values` is fine.
  EXPECT_EQ(must_import(R"({"values":[]})", " Given ").name, " Given ");
  EXPECT_EQ(must_import(R"({"values":[]})").variables.size(), 1u);
}

TEST(EnvironmentImport, DotenvLines) {
  const std::string text =
      "# comment\r\n"
      "\r\n"
      "export  API_KEY = 'a b' \r\n"
      "=nokey\n"
      "noequals\n"
      "PATH_=\"C:\\new \\\"q\\\" \\\\ \\r\\x\\\"\n"
      "RAW='C:\\new \\\\'\n"
      "HASH=value # trailing\n"
      "Q='\n"
      "EMPTY=\n"
      "x-api-key=1\n"
      "MyTokenValue=2\n"
      "exportX=3\n"
      "LAST=no newline";
  Environment e = must_import(text, "  staging  ");
  EXPECT_EQ(e.name, "staging");
  EXPECT_EQ(vars(e), (std::vector<EnvVar>{
                         {true, "API_KEY", "a b", true},
                         // Escaped between double quotes as dotenv readers escape; raw
                         // between single quotes.
                         {true, "PATH_", "C:\new \"q\" \\ \r\\x\\", false},
                         {true, "RAW", "C:\\new \\\\", false},
                         {true, "HASH", "value # trailing", false},
                         {true, "Q", "'", false},
                         {true, "EMPTY", "", false},
                         {true, "x-api-key", "1", false},
                         {true, "MyTokenValue", "2", true},
                         {true, "exportX", "3", false},
                         {true, "LAST", "no newline", false},
                     }));
}

// A quoted value ends at its closing quote, which may stand on a later line; a comment may
// follow it. A quote not closed so leaves its line read as it stands.
TEST(EnvironmentImport, DotenvQuotedValues) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> vars;
  };
  const Case cases[] = {
      {"KEY=\"v\" # note\nB='w' # n\nC=\"x\"\t#t\n", {{"KEY", "v"}, {"B", "w"}, {"C", "x"}}},
      {"PEM=\"-----BEGIN KEY-----\r\nMIIB\nabc=\n-----END KEY-----\"\nNEXT=1",
       {{"PEM", "-----BEGIN KEY-----\r\nMIIB\nabc=\n-----END KEY-----"}, {"NEXT", "1"}}},
      {"A='one\ntwo' # c\nB=2", {{"A", "one\ntwo"}, {"B", "2"}}},
      // An escaped quote keeps the value open.
      {"A=\"x\\\"y\nz\"\nB=3", {{"A", "x\"y\nz"}, {"B", "3"}}},
      // Not closed, or closed before more text: the line as it stands.
      {"A=\"abc\nB=\"x\" # c\n", {{"A", "\"abc"}, {"B", "x"}}},
      {"A=\"a\"b\nC=1", {{"A", "\"a\"b"}, {"C", "1"}}},
      {"A=\"open\nB=2", {{"A", "\"open"}, {"B", "2"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const EnvVar& v : vars(must_import(c.text))) got.emplace_back(v.key, v.value);
    EXPECT_EQ(got, c.vars) << c.text;
  }
}

TEST(EnvironmentImport, FallbacksAndErrors) {
  EXPECT_EQ(must_import("A=1", "   ").name, importer::kDefaultDotenvName);
  for (const char* text : {"", "# only\n=x\nnothing\n  \n", R"({"name":"n"})", "{not json=}"}) {
    auto r = import_environment(text, "n");
    if (std::string(text) == "{not json=}") {
      ASSERT_TRUE(r.ok());  // broken JSON is read as dotenv
      EXPECT_EQ(r->variables.front().key, "{not json");
      continue;
    }
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), importer::kNoDotenvPairs);
  }
}

TEST(EnvironmentImport, SecretKeyWords) {
  for (auto key : {"SECRET", "client_secret", "AccessToken", "PASSWORD1", "my_api_key", "APIKEY"}) {
    EXPECT_TRUE(importer::is_secret_key(key)) << key;
  }
  for (auto key : {"api-key", "pass", "tok", "KEY"}) {
    EXPECT_FALSE(importer::is_secret_key(key)) << key;
  }
}
