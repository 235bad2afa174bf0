// The OpenAPI import on arbitrary text: JSON and YAML readers, the walk, samples and security
// mapping must neither crash nor run away, whatever the document holds. An import either
// fails with one of its texts or gives a collection that the program's own collection file
// carries whole: written as the export writes it and read back by the own-format reader, it
// is the same collection, ids aside. The second opinion on the walk: the collection holds one
// request per operation the document declares, counted here straight from the document's
// tree (every member of `paths` that is an object, every one of its get, post, put, patch,
// delete, head and options members that is an object), where no path item or operation is a
// reference (those are resolved by the import's own table and are left to its tests).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "check.hpp"
#include "cost.hpp"
#include "exporter/collection_export.hpp"
#include "importer/collection_import.hpp"
#include "json/parse.hpp"
#include "json/utf8.hpp"
#include "model/import_budget.hpp"
#include "model/rows.hpp"
#include "openapi/import_openapi.hpp"
#include "openapi/yaml_reader.hpp"

namespace {

using namespace tarmel;

// The document's tree, the walk and the records made: a request of a few hundred bytes from
// an operation spelt in a few dozen, and samples that follow their schemas' text.
constexpr fuzz::CostBound kImportCost{{512, 1 * fuzz::MiB}, {256, 1 * fuzz::MiB}};
// Larger by design: a schema reached through references from many places may make samples up
// to the import's sample budget whatever the document's size; YAML aliases are copies within
// their own budget.
constexpr fuzz::CostBound kImportWithRefsCost{
    {512, 1 * fuzz::MiB + 4 * openapi::kImportSampleTextBudget},
    {256, 1 * fuzz::MiB + 2 * openapi::kImportSampleTextBudget}};
constexpr fuzz::CostBound kImportWithAliasesCost{
    {512, 1 * fuzz::MiB + 4 * openapi::kImportSampleTextBudget + 2 * openapi::kYamlAliasBudget},
    {256, 1 * fuzz::MiB + 2 * openapi::kImportSampleTextBudget + openapi::kYamlAliasBudget}};

bool known_error(const std::string& e) {
  return e == openapi::kEmptyDocument || e.starts_with(openapi::kUnreadableDocument) ||
         e == openapi::kNotOpenApi || e == openapi::kBadPaths || e == openapi::kNoEndpoint ||
         e.starts_with(kImportTooLargePrefix);
}

// The operations the document declares; none when a path item or an operation is a
// reference.
std::optional<std::size_t> declared_operations(std::string_view text) {
  const std::string_view trimmed = trim(text);
  std::optional<json::Value> doc;
  if (auto j = json::parse_str(trimmed)) {
    doc = std::move(*j);
  } else if (auto y = openapi::parse_yaml(trimmed)) {
    doc = std::move(*y);
  }
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* paths = doc->get("paths");
  if (paths == nullptr || !paths->is_object()) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kMethods = {"get",    "post", "put",    "patch",
                                                               "delete", "head", "options"};
  std::size_t count = 0;
  for (const auto& [path, item] : *paths->as_object()) {
    if (!item.is_object()) continue;
    if (item.get("$ref") != nullptr) return std::nullopt;
    for (std::string_view method : kMethods) {
      const json::Value* op = item.get(method);
      if (op == nullptr || !op->is_object()) continue;
      if (op->get("$ref") != nullptr) return std::nullopt;
      ++count;
    }
  }
  return count;
}

// A request as the own file gives it back: fresh id, blank rows added.
ApiRequest without_id(ApiRequest r) {
  r = sanitize_request(std::move(r));
  ensure_blank_rows(r);
  r.id = Uuid{};
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The route hands over text only (bodies are decoded JSON strings, fetches decoded lossily).
  if (!json::is_valid_utf8(text)) return 0;
  const fuzz::CostBound& bound = text.find('*') != std::string_view::npos ? kImportWithAliasesCost
                                 : text.find("$ref") != std::string_view::npos ? kImportWithRefsCost
                                                                               : kImportCost;
  auto imported = fuzz::measured("fuzz_openapi", "import_openapi", size, bound, [&] {
    return openapi::import_openapi(text, std::string_view("http://127.0.0.1:8080/spec"), true);
  });
  if (!imported) {
    CHECK(known_error(imported.error()));
    return 0;
  }
  const Collection& c = imported->collection;
  CHECK(!c.requests.empty() && imported->environment.has_value());

  if (const std::optional<std::size_t> declared = declared_operations(text))
    CHECK(c.requests.size() == *declared);

  Result<Collection> back =
      importer::import_native_collection(exporter::export_native_collection(c));
  CHECK(back.ok());
  CHECK(back->name == c.name && back->description == c.description);
  CHECK(back->requests.size() == c.requests.size());
  for (std::size_t i = 0; i < c.requests.size(); ++i)
    CHECK(without_id(back->requests[i]) == without_id(c.requests[i]));
  return 0;
}
