#include "importer/postman_import.hpp"

#include <string>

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
    if (path.front() != '/') out += '/';
    out += path;
  }
  return out;
}

bool language_is_json(const json::Value& body) {
  const json::Value* options = body.get("options");
  const json::Value* raw = options ? options->get("raw") : nullptr;
  const std::string* language = text_of(raw, "language");
  return language && eq_ignore_ascii_case(*language, "json");
}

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
      field.value = text_or(&item, field.is_file ? "src" : "value", "");
      field.enabled = enabled_from_disabled(item);
      out.multipart.push_back(std::move(field));
    }
  }
}

struct Walk {
  std::vector<FolderPath>& folders;
  std::vector<ApiRequest>& requests;
  ImportBudget& budget;
  KeyedSet seen;

  void items(const json::Array& list, const FolderPath& parent, const AuthConfig& inherited);
};

}  // namespace

std::optional<HttpMethod> normalize_method(std::string_view text) {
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
    if (!value) return std::nullopt;
    return *value;
  }
  return std::nullopt;
}

std::optional<AuthConfig> postman_auth_to_auth(const json::Value& auth) {
  const std::string* type = text_of(&auth, "type");
  if (!type) return std::nullopt;
  auto lookup = [&](std::string_view list, std::string_view key) {
    return postman_kv_lookup(auth.get(list), key).value_or("");
  };
  if (*type == "bearer") return AuthConfig::Bearer{lookup("bearer", "token")};
  if (*type == "basic") {
    return AuthConfig::Basic{lookup("basic", "username"), lookup("basic", "password")};
  }
  if (*type == "apikey") {
    AuthConfig::ApiKey key{lookup("apikey", "key"), lookup("apikey", "value"),
                           ApiKeyLocation::header};
    if (eq_ignore_ascii_case(lookup("apikey", "in"), "query")) key.add_to = ApiKeyLocation::query;
    return key;
  }
  if (*type == "noauth") return AuthConfig::None{};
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
  if (const std::string* whole = request.as_string()) {
    r.url = *whole;
  } else if (request.is_object()) {
    if (const std::string* method = text_of(&request, "method")) {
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
  Walk walk{folders, requests, budget, {}};
  for (const auto& f : folders) walk.seen.insert(folder_path_key(f));
  walk.items(items, parent, inherited);
}

void Walk::items(const json::Array& list, const FolderPath& parent, const AuthConfig& inherited) {
  for (const auto& item : list) {
    if (budget.spent()) return;
    if (!item.is_object()) continue;
    const std::string* raw_name = text_of(&item, "name");
    std::string name = raw_name && !is_blank(*raw_name) ? std::string(trim(*raw_name)) : "Request";
    AuthConfig effective = inherited;
    if (const json::Value* auth = item.get("auth")) {
      if (auto a = postman_auth_to_auth(*auth)) effective = std::move(*a);
    }
    if (const json::Value* children = item.get("item"); children && children->is_array()) {
      FolderPath path = parent;
      path.push_back(name);
      if (seen.insert(folder_path_key(path)).second && budget.take_record(path))
        folders.push_back(path);
      items(*children->as_array(), path, effective);
    }
    if (const json::Value* request = item.get("request"); request && !budget.spent()) {
      ApiRequest r = postman_item_to_request(name, parent, effective, *request);
      if (budget.take_record(r)) requests.push_back(std::move(r));
    }
  }
}

}  // namespace tarmel::importer
