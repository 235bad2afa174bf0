#include "importer/collection_import.hpp"

#include <unordered_map>

#include "importer/detail/json_text.hpp"
#include "importer/openapi_link.hpp"
#include "importer/postman_import.hpp"
#include "json/parse.hpp"
#include "model/collection_json.hpp"
#include "model/import_budget.hpp"
#include "model/rows.hpp"

namespace tarmel::importer {
namespace {

Result<Collection> import_postman(const json::Value& doc, std::size_t input_bytes) {
  ImportBudget budget(input_bytes);
  const json::Value* info = doc.get("info");
  Collection c;
  c.name = detail::text_or(info, "name", kDefaultPostmanName);
  // A description written as an object keeps its text too.
  const json::Value* description = info ? info->get("description") : nullptr;
  c.description = description && description->is_object()
                      ? detail::text_or(description, "content", "")
                      : detail::text_or(info, "description", "");
  const json::Value* items = doc.get("item");
  if (!items || !items->is_array()) return fail(std::string(kNoPostmanItems));
  AuthConfig inherited;
  if (const json::Value* auth = doc.get("auth")) {
    if (auto a = postman_auth_to_auth(*auth)) inherited = std::move(*a);
  }
  if (!budget.take(import_head_bytes(c.name, c.description))) return fail(budget.error_text());
  import_postman_collection(*items->as_array(), {}, inherited, c.folders, c.requests, budget);
  if (budget.spent()) return fail(budget.error_text());
  if (c.folders.empty() && c.requests.empty()) return fail(std::string(kNoRequests));
  c.id = Uuid::new_v4();
  return c;
}

}  // namespace

Result<Collection> import_native_collection(std::string_view text) {
  auto read = collection_from_str(text);
  if (!read) return fail(read.error().to_string());
  Collection c = std::move(*read);
  // What the file holds is what the import makes: counted all the same, so that every import
  // answers to one bound.
  ImportBudget budget(text.size());
  budget.take(import_head_bytes(c.name, c.description));
  for (const FolderPath& f : c.folders) budget.take_record(f);
  for (ApiRequest& r : c.requests) {
    ensure_blank_rows(r);  // counted as held and answered
    if (!budget.take_record(r)) return fail(budget.error_text());
  }
  if (budget.spent()) return fail(budget.error_text());
  c.id = Uuid::new_v4();
  c.file_stem.reset();
  // Old id → new id, first request of the file that carries it.
  std::unordered_map<Uuid, Uuid> renewed;
  renewed.reserve(c.requests.size());
  for (auto& r : c.requests) {
    Uuid fresh = Uuid::new_v4();
    renewed.emplace(r.id, fresh);
    r.id = fresh;
  }
  for (auto& r : c.requests) {
    if (r.on_401_refresh_request_id) {
      if (auto it = renewed.find(*r.on_401_refresh_request_id); it != renewed.end()) {
        r.on_401_refresh_request_id = it->second;
      }
    }
  }
  return c;
}

Result<Collection> import_collection(std::string_view text) {
  bool openapi = false;
  bool native = false;
  bool postman = false;
  {
    auto parsed = json::parse_str(text);
    if (!parsed) {
      auto document = openapi_collection(text);
      if (document) return document;
      return fail(std::string(kInvalidJsonPrefix) + parsed.error().to_string());
    }
    if (const json::Object* obj = parsed->as_object()) {
      openapi = (obj->contains("openapi") || obj->contains("swagger")) && obj->contains("paths");
      native = obj->contains("requests") && obj->contains("name");
      postman = obj->contains("info");
    }
    if (postman && !openapi && !native) return import_postman(*parsed, text.size());
  }
  // The tree is let go first: these read the text again, each in its own way.
  if (openapi) return openapi_collection(text);
  if (native) {
    // Past the bound it is the bound that answers, not the next reader's complaint.
    auto own = import_native_collection(text);
    if (own || own.error().starts_with(kImportTooLargePrefix)) return own;
  }
  if (postman) return import_postman(*json::parse_str(text), text.size());
  return fail(std::string(kNoPostmanInfo));
}

}  // namespace tarmel::importer
