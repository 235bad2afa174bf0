#include <gtest/gtest.h>

#include "exporter/environment_export.hpp"

using namespace tarmel;

TEST(EnvironmentExport, DotenvValues) {
  struct Case {
    const char* value;
    const char* written;
  };
  // Each value in a form this program, npm dotenv and python-dotenv all read back as it is.
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a b", "\"a b\""},
      {"line1\nline2\r", "\"line1\\nline2\\r\""},
      {"it's #1 $HOME", "\"it's #1 $HOME\""},
      {"C:\\path\\n", "C:\\path\\n"},
      // A double quote or a backslash: single quotes, where no escape is read.
      {"say \"hi\"", "'say \"hi\"'"},
      {"C:\\my path\\n", "'C:\\my path\\n'"},
      {"\"", "'\"'"},
      // Neither quote fits, nor needs the value any: as it stands.
      {"it's \"x\"", "it's \"x\""},
      {"a\\\\b c", "a\\\\b c"},
      {"x \\", "x \\"},
      // Nothing else fits: escaped between double quotes.
      {"it's \"x\"\n", "\"it's \\\"x\\\"\\n\""},
      {"'q' \"\\\\\"", "\"'q' \\\"\\\\\\\\\\\"\""},
      {"#\"", "'#\"'"},
      {"#\"'", "\"#\\\"'\""},
      // A character a reader takes as a quote, or trims, at either end.
      {"`x`", "\"`x`\""},
      {"tab\there", "tab\there"},
      {"tab\there\r", "\"tab\there\\r\""},
      {"\tlead", "\"\tlead\""},
      {"nbsp\xC2\xA0", "\"nbsp\xC2\xA0\""},
      {"\xEF\xBB\xBF\x62om", "\"\xEF\xBB\xBF\x62om\""},
      {"unit\x1F", "\"unit\x1F\""},
      {"\xE6\x97\xA5", "\xE6\x97\xA5"},
  };
  for (const auto& k : cases) EXPECT_EQ(exporter::dotenv_value(k.value), k.written) << k.value;
}

TEST(EnvironmentExport, DotenvText) {
  Environment e = Environment::make("Stage\nX=1");
  e.variables = {{true, "  spaced  ", "a b", false},
                 {false, "TOKEN", "s", true},
                 {true, "  ", " ", false},
                 {true, "", "", false}};
  EXPECT_EQ(exporter::export_dotenv(e), "# Environment: Stage X=1\nspaced=\"a b\"\n# TOKEN=s\n");
  EXPECT_EQ(exporter::export_dotenv(Environment::make("Empty")), "# Environment: Empty\n");
  // Keys a reader would take for a comment or an "export " prefix keep that prefix.
  Environment odd = Environment::make("Odd");
  odd.variables = {
      {true, "#x", "1", false}, {true, "export y", "2", false}, {true, "exports", "3", false}};
  EXPECT_EQ(exporter::export_dotenv(odd),
            "# Environment: Odd\nexport #x=1\nexport export y=2\nexports=3\n");
}

TEST(EnvironmentExport, PostmanDocument) {
  Environment e = Environment::make("Prod");
  e.variables = {{false, " k ", "v", true}, {true, "", "", false}};
  EXPECT_EQ(exporter::export_postman_environment(e),
            "{\n  \"id\": \"" + e.id.to_string() +
                "\",\n  \"name\": \"Prod\",\n  \"values\": [\n    {\n      \"key\": \" k \",\n"
                "      \"value\": \"v\",\n      \"type\": \"secret\",\n      \"enabled\": false\n"
                "    }\n  ],\n  \"_postman_variable_scope\": \"environment\"\n}");
  Environment none = Environment::make("None");
  EXPECT_NE(exporter::export_postman_environment(none).find("\"values\": []"), std::string::npos);
}
