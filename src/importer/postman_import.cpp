/*
 * Turns the item tree of a Postman collection into folder paths and requests, counting each one
 * made against an import budget. import_postman_collection registers the folders already present
 * with a Walk, then Walk::items goes down the tree. An item holding an `item` array becomes a
 * folder, made once for each parent and name, and its children are walked under it. An item
 * holding `request` becomes an ApiRequest built by postman_item_to_request. An item's own
 * recognised auth replaces the inherited one for it and everything below it. Once the budget is
 * spent, nothing more is made.
 */
#include "importer/postman_import.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "base/keyed_hash.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "importer/detail/json_text.hpp"
#include "json/parse.hpp"
#include "model/request_json.hpp"
#include "model/rows.hpp"

namespace tarmel::importer {
namespace {

using detail::enabled_from_disabled;
using detail::text_of;
using detail::text_or;

std::string before_query(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

// Items that are not objects are skipped. With drop_empty_key (headers), a row without a key is
// dropped. Otherwise (query rows) a row is dropped only when both key and value are empty, so a
// row holding only a value is kept.
std::vector<KeyValue> rows_of(const json::Value* list, bool drop_empty_key) {
  std::vector<KeyValue> rows;
  const json::Array* items = list ? list->as_array() : nullptr;
  if (!items) return rows;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    KeyValue row;
    row.key = text_or(&item, "key", "");
    row.value = text_or(&item, "value", "");
    row.enabled = enabled_from_disabled(item);
    row.description = text_or(&item, "description", "");
    if (drop_empty_key ? row.key.empty() : (row.key.empty() && row.value.empty())) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Text items of a string or an array of strings, joined by `sep`.
std::string joined(const json::Value* v, char sep) {
  // A plain string is returned as it stands. In an array, items that are not strings are skipped,
  // so host ["api", "example", "com"] joined by '.' gives "api.example.com".
  if (!v) return {};
  if (const std::string* s = v->as_string()) return *s;
  std::string out;
  if (const json::Array* items = v->as_array()) {
    for (const auto& item : *items) {
      const std::string* s = item.as_string();
      if (!s) continue;
      if (!out.empty()) out += sep;
      out += *s;
    }
  }
  return out;
}

// A URL object written without `raw` (valid, and what some tools write): the address made of
// its protocol, host, port and path, so that the request does not lose it.
std::string url_from_parts(const json::Value& url) {
  std::string host = joined(url.get("host"), '.');
  if (host.empty()) return {};
  std::string out;
  if (const std::string* protocol = text_of(&url, "protocol")) out += *protocol + "://";
  out += host;
  if (const std::string* port = text_of(&url, "port")) out += ":" + *port;
  std::string path = joined(url.get("path"), '/');
  if (!path.empty()) {
    // The joined path has no leading slash, e.g. "v1/users", so one is added between host and
    // path.
    if (path.front() != '/') out += '/';
    out += path;
  }
  return out;
}

bool language_is_json(const json::Value& body) {
  const json::Value* options = body.get("options");
  const json::Value* raw = options ? options->get("raw") : nullptr;
  // text_of accepts null, so a body without `options` or `options.raw` reads as no language.
  const std::string* language = text_of(raw, "language");
  return language && eq_ignore_ascii_case(*language, "json");
}

// A missing or unknown mode leaves `out` as the caller made it.
void read_body(const json::Value& body, RequestBody& out) {
  const std::string* mode = text_of(&body, "mode");
  if (!mode) return;
  if (*mode == "raw") {
    out.raw = text_or(&body, "raw", "");
    if (is_blank(out.raw)) {
      out.body_type = BodyType::none;
    } else if (language_is_json(body) || json::parse_str(trim(out.raw)).ok()) {
      out.body_type = BodyType::json;
    } else {
      out.body_type = BodyType::raw_text;
    }
  } else if (*mode == "urlencoded") {
    out.body_type = BodyType::form_url_encoded;
    // The list is cleared first so that it holds only the document's rows.
    out.url_encoded.clear();
    const json::Array* items =
        body.get("urlencoded") ? body.get("urlencoded")->as_array() : nullptr;
    if (!items) return;
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      KeyValue row;
      row.key = text_or(&item, "key", "");
      if (row.key.empty()) continue;
      row.value = text_or(&item, "value", "");
      row.enabled = enabled_from_disabled(item);
      out.url_encoded.push_back(std::move(row));
    }
  } else if (*mode == "formdata") {
    out.body_type = BodyType::multipart;
    out.multipart.clear();
    const json::Array* items = body.get("formdata") ? body.get("formdata")->as_array() : nullptr;
    if (!items) return;
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      FormField field;
      field.key = text_or(&item, "key", "");
      if (field.key.empty()) continue;
      const std::string* type = text_of(&item, "type");
      field.is_file = type && *type == "file";
      // A file field takes its value from `src`, every other field from `value`.
      field.value = text_or(&item, field.is_file ? "src" : "value", "");
      field.enabled = enabled_from_disabled(item);
      out.multipart.push_back(std::move(field));
    }
  }
}

// The walk over an item tree. A folder is known by a number: its parent's number and its own
// name, so that what the items under a folder share (the folder's path, the authorisation
// they inherit) is held once and read by reference; a path is written out only for what the
// import makes, where it is counted. An item therefore costs what its own text costs,
// however long the names above it or the authorisation it inherits.
class Walk {
 public:
  Walk(std::vector<FolderPath>& folders, std::vector<ApiRequest>& requests, ImportBudget& budget)
      : folders_(folders), requests_(requests), budget_(budget) {}

  // The number of a folder path, each segment known from here on (the paths of folders made
  // before the walk).
  std::uint32_t known(const FolderPath& path) {
    // Each segment is first copied into owned_. A deque keeps its elements in place as it grows,
    // so the string_view stored in each Node stays valid.
    std::uint32_t node = kRoot;
    for (const std::string& segment : path) {
      node = child(node, owned_.emplace_back(segment)).first;
    }
    return node;
  }

  void items(const json::Array& list, std::uint32_t parent, const AuthConfig& inherited);

 private:
  static constexpr std::uint32_t kRoot = 0;
  struct Node {
    std::uint32_t parent;
    std::string_view name;
  };

  // The child `name` of `parent`, and whether it is new.
  std::pair<std::uint32_t, bool> child(std::uint32_t parent, std::string_view name) {
    // The key is "<parent number>:<name>", e.g. "3:Users". A number holds no ':', so each parent
    // and name pair gets its own key.
    std::string key = std::to_string(parent);
    key += ':';
    key += name;
    const auto [it, added] =
        by_key_.try_emplace(std::move(key), static_cast<std::uint32_t>(nodes_.size()));
    if (added) nodes_.push_back(Node{parent, name});
    return {it->second, added};
  }

  FolderPath path_of(std::uint32_t node) const {
    FolderPath path;
    // Names are collected from the node up to the root, then reversed into top-down order.
    for (; node != kRoot; node = nodes_[node].parent) path.emplace_back(nodes_[node].name);
    std::reverse(path.begin(), path.end());
    return path;
  }

  std::vector<FolderPath>& folders_;
  std::vector<ApiRequest>& requests_;
  ImportBudget& budget_;
  // Node 0 is the root. It has no name and is never written into a path.
  std::vector<Node> nodes_{Node{kRoot, {}}};
  KeyedMap<std::uint32_t> by_key_;
  std::deque<std::string> owned_;  // names of the folders made before the walk
};

}  // namespace

std::optional<HttpMethod> normalize_method(std::string_view text) {
  // Surrounding blanks are trimmed and the text upper-cased before parsing, so " post " is read as
  // POST.
  auto parsed = parse_http_method(ascii_upper(trim(text)));
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::string> postman_kv_lookup(const json::Value* list, std::string_view wanted) {
  if (list && list->is_object()) {
    // Format 2.0 writes the parameters as one object: {"token": "..."}.
    const std::string* value = text_of(list, wanted);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }
  const json::Array* items = list ? list->as_array() : nullptr;
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    const std::string* key = text_of(&item, "key");
    if (!key || *key != wanted) continue;
    const std::string* value = text_of(&item, "value");
    // The first item with the wanted key decides. If its value is not a string, the answer is
    // nothing, and later items are not searched.
    if (!value) return std::nullopt;
    return *value;
  }
  return std::nullopt;
}

std::optional<AuthConfig> postman_auth_to_auth(const json::Value& auth) {
  const std::string* type = text_of(&auth, "type");
  if (!type) return std::nullopt;
  auto lookup = [&](std::string_view list, std::string_view key) {
    // A missing parameter becomes an empty string, not a failure.
    return postman_kv_lookup(auth.get(list), key).value_or("");
  };
  if (*type == "bearer") return AuthConfig::Bearer{lookup("bearer", "token")};
  if (*type == "basic") {
    return AuthConfig::Basic{lookup("basic", "username"), lookup("basic", "password")};
  }
  if (*type == "apikey") {
    AuthConfig::ApiKey key{lookup("apikey", "key"), lookup("apikey", "value"),
                           ApiKeyLocation::header};
    // Any `in` other than "query" (in any case) keeps the key in a header.
    if (eq_ignore_ascii_case(lookup("apikey", "in"), "query")) key.add_to = ApiKeyLocation::query;
    return key;
  }
  if (*type == "noauth") return AuthConfig::None{};
  // Unknown types give nothing, so callers keep the auth they already had.
  return std::nullopt;
}

ApiRequest postman_item_to_request(std::string_view name, const FolderPath& folder,
                                   const AuthConfig& inherited, const json::Value& request) {
  ApiRequest r;
  r.id = Uuid::new_v4();
  r.name = std::string(name);
  r.folder_path = folder;
  r.auth = inherited;
  r.body = RequestBody::make_default();
  // A request written as a single string is the whole URL, query included, and the request keeps
  // the default method.
  if (const std::string* whole = request.as_string()) {
    r.url = *whole;
  } else if (request.is_object()) {
    if (const std::string* method = text_of(&request, "method")) {
      // An unrecognised method falls back to GET.
      r.method = normalize_method(*method).value_or(HttpMethod::GET);
    }
    if (const json::Value* url = request.get("url")) {
      if (const std::string* text = url->as_string()) {
        r.url = before_query(*text);
      } else if (url->is_object()) {
        if (const std::string* raw = text_of(url, "raw")) {
          r.url = before_query(*raw);
        } else {
          r.url = url_from_parts(*url);
        }
        r.params = rows_of(url->get("query"), false);
      }
    }
    r.headers = rows_of(request.get("header"), true);
    if (const json::Value* auth = request.get("auth")) {
      if (auto a = postman_auth_to_auth(*auth)) r.auth = std::move(*a);
    }
    if (const json::Value* body = request.get("body"); body && body->is_object()) {
      read_body(*body, r.body);
    }
  }
  ensure_blank_rows(r);
  return r;
}

void import_postman_collection(const json::Array& items, const FolderPath& parent,
                               const AuthConfig& inherited, std::vector<FolderPath>& folders,
                               std::vector<ApiRequest>& requests, ImportBudget& budget) {
  Walk walk(folders, requests, budget);
  // Folders made before the walk are registered first. A folder already present is then found with
  // added == false and is not listed again.
  for (const auto& f : folders) walk.known(f);
  walk.items(items, walk.known(parent), inherited);
}

void Walk::items(const json::Array& list, std::uint32_t parent, const AuthConfig& inherited) {
  for (const auto& item : list) {
    // Checked before every item, so a spent budget also stops the levels above once a nested call
    // returns.
    if (budget_.spent()) return;
    if (!item.is_object()) continue;
    const std::string* raw_name = text_of(&item, "name");
    // An item with a blank or missing name is called "Request". The trimmed view points into the
    // parsed document, which must outlive the walk.
    const std::string_view name =
        raw_name && !is_blank(*raw_name) ? trim(*raw_name) : std::string_view("Request");
    std::optional<AuthConfig> own;
    if (const json::Value* auth = item.get("auth")) own = postman_auth_to_auth(*auth);
    // An item's auth that postman_auth_to_auth cannot convert is ignored, and the inherited one
    // applies. "noauth" converts to None and does stop inheritance.
    const AuthConfig& effective = own ? *own : inherited;
    if (const json::Value* children = item.get("item"); children && children->is_array()) {
      const auto [folder, added] = child(parent, name);
      // Only the first sibling folder with a given name records a path. Later ones with the same
      // name merge into it.
      if (added) {
        FolderPath path = path_of(folder);
        if (budget_.take_record(path)) folders_.push_back(std::move(path));
      }
      // The children are walked even when the budget refused this folder's path.
      items(*children->as_array(), folder, effective);
    }
    // An item may be both a folder and a request. Its request is placed in the parent's path, not
    // in its own folder.
    if (const json::Value* request = item.get("request"); request && !budget_.spent()) {
      ApiRequest r = postman_item_to_request(name, path_of(parent), effective, *request);
      if (budget_.take_record(r)) requests_.push_back(std::move(r));
    }
  }
}

}  // namespace tarmel::importer
