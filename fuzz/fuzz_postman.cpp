// Fuzzes the collection import with JSON documents (Postman collections, the program's own
// file, anything else) and the environment import with JSON documents (Postman environments).
// Documents the OpenAPI import takes are left to fuzz_openapi.
//
// An import either fails with one of its texts or gives records in the editing form, with
// fresh, distinct ids. What the answer shows is what the next start shows: the collection as
// the store keeps it (or the environment), written as the store writes it and read back as the
// start reads it, is the same.
// The own file written by the export imports back to the same collection (ids aside, refresh
// links following them); a collection read from Postman, exported to Postman and read again
// is the same collection, folder by folder, its rows as stored, save what the document has no
// place for; an environment exported to Postman imports back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "exporter/collection_export.hpp"
#include "exporter/environment_export.hpp"
#include "importer/collection_import.hpp"
#include "importer/environment_import.hpp"
#include "json/parse.hpp"
#include "json/utf8.hpp"
#include "model/import_budget.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"
#include "storage/loader.hpp"

namespace {

using namespace tarmel;

// The document's tree and the records made: a request is a few hundred bytes of rows and
// texts, and a Postman item spells one in a few dozen. Inherited auth and shared parts are
// prepared once per import, so a request holds its own texts, not a copy of a parent's tree.
constexpr fuzz::CostBound kImportCost{{512, 1 * fuzz::MiB}, {256, 1 * fuzz::MiB}};

bool known_collection_error(const std::string& e) {
  return e == importer::kNoPostmanInfo || e == importer::kNoPostmanItems ||
         e == importer::kNoRequests || e.starts_with(kImportTooLargePrefix);
}

void check_editing_form(const Collection& c) {
  std::set<Uuid> ids = {c.id};
  for (const ApiRequest& r : c.requests) {
    CHECK(ids.insert(r.id).second);
    ApiRequest again = r;
    ensure_blank_rows(again);
    CHECK(again == r);
  }
}

// The collection as the store keeps it once imported: each request as its file holds it, in
// the editing form.
Collection kept(Collection c) {
  for (ApiRequest& r : c.requests) {
    r = sanitize_request(r);
    ensure_blank_rows(r);
  }
  return c;
}

// The next start: the file as the store writes it, read as the start reads it. A request at
// the root whose name holds " / " is shown in the folder its name spells (the older stores'
// form) and is moved there at the start: the same request where the page shows it.
void check_restart(const Collection& c) {
  auto read = storage::detail::read_collection(storage::detail::collection_file_text(c, 7));
  CHECK(read.has_value());
  for (ApiRequest& r : read->requests) {
    storage::migrate_legacy_name(r);
    ensure_blank_rows(r);
  }
  Collection shown = c;
  for (ApiRequest& r : shown.requests) storage::migrate_legacy_name(r);
  CHECK(*read == shown);
}

// The collection with its ids numbered by position, and each refresh link that names one of
// its requests pointing at that request's number.
Collection numbered(Collection c) {
  std::map<Uuid, Uuid> renumber;
  auto number = [&](std::size_t i) {
    Uuid id{};
    id.bytes[15] = static_cast<std::uint8_t>(i);
    id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
    id.bytes[13] = static_cast<std::uint8_t>(i >> 16);
    return id;
  };
  c.id = number(0xFFFFFF);
  for (std::size_t i = 0; i < c.requests.size(); ++i) {
    renumber[c.requests[i].id] = number(i);
    c.requests[i].id = number(i);
  }
  for (ApiRequest& r : c.requests) {
    if (r.on_401_refresh_request_id) {
      auto it = renumber.find(*r.on_401_refresh_request_id);
      if (it != renumber.end()) r.on_401_refresh_request_id = it->second;
    }
  }
  return c;
}

// What a Postman document keeps of a collection read from Postman: per folder, its requests
// in order, as stored, ids aside; every folder on the way.
struct PostmanView {
  std::string name;
  std::string description;
  std::set<FolderPath> folders;
  std::map<FolderPath, std::vector<ApiRequest>> requests;
  bool operator==(const PostmanView&) const = default;
};

PostmanView postman_view(const Collection& c) {
  PostmanView v{c.name, c.description, {}, {}};
  auto add_folders = [&](const FolderPath& path) {
    for (std::size_t n = 1; n <= path.size(); ++n)
      v.folders.insert(FolderPath(path.begin(), path.begin() + static_cast<long>(n)));
  };
  for (const FolderPath& f : c.folders) add_folders(f);
  for (const ApiRequest& r : c.requests) {
    add_folders(r.folder_path);
    ApiRequest stored = sanitize_request(r);
    stored.id = Uuid{};
    // The document's URL is the URL before its "?" with the enabled rows after it, and a body
    // of type none is not written (a request given as one text keeps its query in the URL; a
    // blank raw body reads as none and keeps its text).
    stored.url = stored.url.substr(0, stored.url.find('?'));
    if (stored.body.body_type == BodyType::none) stored.body.raw.clear();
    v.requests[r.folder_path].push_back(std::move(stored));
  }
  return v;
}

void check_collection(std::string_view text) {
  Result<Collection> imported =
      fuzz::measured("fuzz_postman", "import_collection", text.size(), kImportCost,
                     [&] { return importer::import_collection(text); });
  if (!imported) {
    CHECK(known_collection_error(imported.error()));
    return;
  }
  check_editing_form(*imported);
  const Collection c = kept(*imported);
  check_restart(c);

  Result<Collection> own = importer::import_collection(exporter::export_native_collection(c));
  CHECK(own.ok());
  CHECK(own->id != c.id);
  CHECK(numbered(kept(*own)) == numbered(c));

  const bool from_postman = !importer::import_native_collection(text).ok();
  if (!from_postman) return;
  Result<Collection> postman = importer::import_collection(exporter::export_postman_collection(c));
  if (c.requests.empty()) {
    // Declared folders only: the document holds them, or nothing at all.
    CHECK(postman.ok() || postman.error() == importer::kNoRequests);
    return;
  }
  CHECK(postman.ok());
  CHECK(postman_view(*postman) == postman_view(c));
}

void check_environment(std::string_view text) {
  Result<Environment> imported =
      fuzz::measured("fuzz_postman", "import_environment", text.size(), kImportCost,
                     [&] { return importer::import_environment(text, "Imported Env"); });
  if (!imported) return;
  const Environment& e = *imported;
  CHECK(!e.variables.empty() && e.variables.back() == EnvVar{});

  auto read = storage::detail::read_environment(storage::detail::environment_file_text(e, 7));
  CHECK(read.has_value());
  ensure_blank_variable_row(*read);
  CHECK(read->name == e.name && read->variables == e.variables);

  Result<Environment> back =
      importer::import_environment(exporter::export_postman_environment(e), "Other");
  CHECK(back.ok());
  CHECK(back->name == e.name && back->variables == e.variables);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!json::is_valid_utf8(text)) return 0;  // the routes hand over text
  auto doc = json::parse_str(text);
  if (!doc) return 0;  // not JSON: read as OpenAPI (fuzz_openapi)
  if (doc->is_object() && (doc->get("openapi") || doc->get("swagger")) && doc->get("paths"))
    return 0;
  check_collection(text);
  check_environment(text);
  return 0;
}
