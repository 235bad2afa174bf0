// What an import counts for its records is at least what they take where they are written:
// the data file (without blank rows) and the compact answer (with them), escapes included.

#include "model/import_budget.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/write.hpp"
#include "model/collection_json.hpp"
#include "model/rows.hpp"

namespace tarmel {
namespace {

Collection collection_of_every_kind() {
  Collection c = Collection::make("name \x01 \"quoted\"");
  c.description = std::string(40, '\x02');
  c.folders = {{"A"}, {"A", "deep \x1f"}, {std::string(300, 'f')}};
  ApiRequest tiny = new_request();
  ApiRequest full = new_request();
  full.name = "Create \x01";
  full.folder_path = {"A", "deep \x1f"};
  full.url = "https://x/{{id}}";
  full.params = {KeyValue{true, "q", "1", "note"}, KeyValue{false, "\x03", "\n\t", ""}};
  full.headers = {KeyValue::make("Accept", "application/json")};
  full.auth = AuthConfig::ApiKey{"k", std::string(100, '\x01'), ApiKeyLocation::query};
  full.body =
      RequestBody{BodyType::multipart, "{\n  \"a\": 1\n}", {}, {FormField::file("f", "/p")}};
  full.extractors = {ResponseExtractor{true, ExtractorSource::header, "X-Token", "tok", true}};
  c.requests = {tiny, full, tiny};
  for (ApiRequest& r : c.requests) ensure_blank_rows(r);
  return c;
}

TEST(ImportBudget, CountsAtLeastTheFileAndTheAnswer) {
  const Collection c = collection_of_every_kind();
  std::size_t counted = import_head_bytes(c.name, c.description);
  for (const FolderPath& f : c.folders) counted += import_bytes(f);
  for (const ApiRequest& r : c.requests) counted += import_bytes(r);

  std::string file;  // as the data folder holds it: no blank rows
  write_collection_pretty(file, sanitize_collection(c));
  std::string answer;
  json::CompactWriter w(answer);
  write_collection_compact(w, c);
  EXPECT_GE(counted, file.size() + 1);
  EXPECT_GE(counted, answer.size() + json::string_size(c.name));
  // A sound bound, not a loose one.
  EXPECT_LE(counted, 2 * file.size());

  Environment e = Environment::make("env \x01");
  e.variables = {EnvVar{true, "k", std::string(50, '\x01'), true}, EnvVar{}};
  std::string env_file;
  write_environment_pretty(env_file, sanitize_environment(e));
  std::size_t env_counted = import_head_bytes(e.name, "");
  for (const EnvVar& v : e.variables) env_counted += import_bytes(v);
  EXPECT_GE(import_bytes(e), env_file.size() + 1);
  EXPECT_GE(env_counted, env_file.size() + 1);
}

}  // namespace
}  // namespace tarmel
