#include <gtest/gtest.h>

#include "exporter/environment_export.hpp"

using namespace tarmel;

TEST(EnvironmentExport, DotenvValues) {
  struct Case {
    const char* value;
    const char* written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\path", "C:\\path"},
      {"C:\\my path", "\"C:\\\\my path\""},
      {"line1\nline2", "\"line1\\nline2\""},
      {"it's", "\"it's\""},
      {"#x", "\"#x\""},
      {"tab\there\rx", "tab\there\rx"},
      // White space at an end would be trimmed by a reader: quoted.
      {"tab\there\r", "\"tab\there\r\""},
      {"\tlead", "\"\tlead\""},
      {"nbsp\xC2\xA0", "\"nbsp\xC2\xA0\""},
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
