#include <gtest/gtest.h>

#include <string>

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
