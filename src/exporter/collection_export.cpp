/*
 * Exports a collection either in the program's own indented form or as a Postman collection
 * document. For Postman, export_postman_collection first builds an in-memory tree of ExportNode
 * folders: declared folder paths are created in order, then each request is hung as a leaf under
 * its folder path. build_export_items then walks that tree recursively, writing each folder as a
 * named "item" array and each request through write_request_item (headers, auth, url, body). The
 * tree holds pointers into the collection's requests, so it lives only within the export call.
 */
#include "exporter/collection_export.hpp"

#include <memory>
#include <vector>

#include "base/keyed_hash.hpp"
#include "exporter/postman_url.hpp"
#include "json/write.hpp"
#include "model/collection_json.hpp"
#include "model/request_json.hpp"
#include "model/rows.hpp"

namespace tarmel::exporter {
namespace {

// One node of the export tree: a folder (name and children) or a request (its index in
// the sanitised list).
struct ExportNode {
  std::string name;
  std::vector<ExportNode> children;
  // Indexes into `children` rather than pointers, because each push_back may move the vector's
  // elements.
  KeyedMap<std::size_t> folder_at;  // child folders by name
  // Non-null marks a request leaf, which has no children of its own.
  const ApiRequest* request = nullptr;
};

// The child list of the folder at `path` below `root`, created as needed.
ExportNode& ensure_export_folder(ExportNode& root, const FolderPath& path) {
  ExportNode* node = &root;
  for (const auto& segment : path) {
    // The index the new folder will take is recorded before push_back; an existing name reuses its
    // index, so the paths ["a","b"] and ["a","c"] share one "a" folder.
    auto [it, added] = node->folder_at.try_emplace(segment, node->children.size());
    if (added) {
      ExportNode folder;
      folder.name = segment;
      node->children.push_back(std::move(folder));
    }
    // Taken only after push_back, since the push may have moved the children.
    node = &node->children[it->second];
  }
  return *node;
}

// Rows are written in their stored form: blank rows (key and value blank) are left out.
void write_rows(json::PrettyWriter& w, std::string_view name, const std::vector<KeyValue>& rows) {
  w.key(name);
  w.begin_array();
  for (const auto& row : rows) {
    if (is_blank_row(row)) continue;
    w.begin_object();
    w.string_field("key", row.key);
    w.string_field("value", row.value);
    w.string_field("description", row.description);
    // The stored flag is inverted: an enabled row is written with "disabled": false.
    w.bool_field("disabled", !row.enabled);
    w.end_object();
  }
  w.end_array();
}

void write_auth_param(json::PrettyWriter& w, std::string_view key, std::string_view value) {
  w.begin_object();
  w.string_field("key", key);
  w.string_field("value", value);
  w.string_field("type", "string");
  w.end_object();
}

void write_auth(json::PrettyWriter& w, const AuthConfig& auth) {
  w.key("auth");
  w.begin_object();
  // The auth kinds are tried in turn; any other value is written with the type "noauth" and no
  // parameter array.
  if (const auto* b = auth.get_if<AuthConfig::Bearer>()) {
    w.string_field("type", "bearer");
    w.key("bearer");
    w.begin_array();
    write_auth_param(w, "token", b->token);
    w.end_array();
  } else if (const auto* basic = auth.get_if<AuthConfig::Basic>()) {
    w.string_field("type", "basic");
    w.key("basic");
    w.begin_array();
    write_auth_param(w, "username", basic->username);
    write_auth_param(w, "password", basic->password);
    w.end_array();
  } else if (const auto* key = auth.get_if<AuthConfig::ApiKey>()) {
    w.string_field("type", "apikey");
    w.key("apikey");
    w.begin_array();
    write_auth_param(w, "key", key->key);
    write_auth_param(w, "value", key->value);
    // Only the query location maps to "query"; every other location is written as "header".
    write_auth_param(w, "in", key->add_to == ApiKeyLocation::query ? "query" : "header");
    w.end_array();
  } else {
    w.string_field("type", "noauth");
  }
  w.end_object();
}

// The URL up to its "?", then the enabled parameter rows.
std::string raw_url(const ApiRequest& r) {
  // find gives npos when there is no "?", and substr then keeps the whole URL; any query typed in
  // the URL is dropped and rebuilt from the rows.
  std::string raw = r.url.substr(0, r.url.find('?'));
  bool first = true;
  for (const auto& row : r.params) {
    if (!row.enabled || is_blank_row(row)) continue;
    raw += first ? '?' : '&';
    first = false;
    raw += row.key;
    if (!row.value.empty()) {
      raw += '=';
      raw += row.value;
    }
  }
  return raw;
}

void write_string_list(json::PrettyWriter& w, std::string_view key,
                       const std::vector<std::string>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
}

// `raw` and `query`, and between them the parts of the address (which peers that build the
// address from its parts rely on).
void write_url(json::PrettyWriter& w, const ApiRequest& r) {
  const std::string raw = raw_url(r);
  // Only the part before "?" is split, because split_postman_url expects no query.
  const PostmanUrlParts parts = split_postman_url(std::string_view(raw).substr(0, raw.find('?')));
  w.key("url");
  w.begin_object();
  w.string_field("raw", raw);
  if (parts.protocol) w.string_field("protocol", *parts.protocol);
  if (parts.user) {
    w.key("auth");
    w.begin_object();
    w.string_field("user", *parts.user);
    if (parts.password) w.string_field("password", *parts.password);
    w.end_object();
  }
  if (!parts.host.empty()) write_string_list(w, "host", parts.host);
  if (parts.port) w.string_field("port", *parts.port);
  if (!parts.path.empty()) write_string_list(w, "path", parts.path);
  // Unlike `raw`, the query list keeps disabled rows (marked disabled), so they survive the round
  // trip.
  write_rows(w, "query", r.params);
  if (parts.hash) w.string_field("hash", *parts.hash);
  w.end_object();
}

void write_body(json::PrettyWriter& w, const RequestBody& body) {
  // A request with no body gets no "body" key at all.
  if (body.body_type == BodyType::none) return;
  w.key("body");
  w.begin_object();
  switch (body.body_type) {
    case BodyType::json:
    case BodyType::raw_text:
      w.string_field("mode", "raw");
      w.string_field("raw", body.raw);
      w.key("options");
      w.begin_object();
      w.key("raw");
      w.begin_object();
      // JSON and plain text share the "raw" mode; only this language tag tells them apart.
      w.string_field("language", body.body_type == BodyType::json ? "json" : "text");
      w.end_object();
      w.end_object();
      break;
    case BodyType::form_url_encoded:
      w.string_field("mode", "urlencoded");
      w.key("urlencoded");
      w.begin_array();
      for (const auto& row : body.url_encoded) {
        if (is_blank_row(row)) continue;
        w.begin_object();
        w.string_field("key", row.key);
        w.string_field("value", row.value);
        w.string_field("type", "text");
        w.bool_field("disabled", !row.enabled);
        w.end_object();
      }
      w.end_array();
      break;
    case BodyType::multipart:
      w.string_field("mode", "formdata");
      w.key("formdata");
      w.begin_array();
      for (const auto& field : body.multipart) {
        if (is_blank_row(field)) continue;
        w.begin_object();
        w.string_field("key", field.key);
        // A file field's value goes under "src" instead of "value".
        w.string_field(field.is_file ? "src" : "value", field.value);
        w.string_field("type", field.is_file ? "file" : "text");
        w.bool_field("disabled", !field.enabled);
        w.end_object();
      }
      w.end_array();
      break;
    // This case cannot be reached after the early return; it is listed so the switch covers every
    // enumerator.
    case BodyType::none:
      break;
  }
  w.end_object();
}

void write_request_item(json::PrettyWriter& w, const ApiRequest& r) {
  w.begin_object();
  w.string_field("name", r.name);
  w.key("request");
  w.begin_object();
  w.string_field("method", http_method_name(r.method));
  write_rows(w, "header", r.headers);
  write_auth(w, r.auth);
  write_url(w, r);
  write_body(w, r.body);
  w.end_object();
  // The response list is always written empty.
  w.key("response");
  w.begin_array();
  w.end_array();
  w.end_object();
}

void build_export_items(json::PrettyWriter& w, const ExportNode& list) {
  w.begin_array();
  for (const auto& node : list.children) {
    if (node.request) {
      write_request_item(w, *node.request);
      continue;
    }
    w.begin_object();
    w.string_field("name", node.name);
    w.key("item");
    // Recursion depth follows folder nesting: the node's own children become its item array.
    build_export_items(w, node);
    w.end_object();
  }
  w.end_array();
}

// Room for the whole document, so that it is written without the buffer moving: the texts
// twice over (escapes) plus the fixed lines of each request and row, each line indented by
// two spaces per level. Room never written costs no memory.
std::size_t postman_size_bound(const Collection& c) {
  // Each row costs a fixed 192 bytes plus 12 per level of depth, plus its texts doubled. The
  // description counts only for row types that have that member.
  auto rows = [](const auto& list, std::size_t depth) {
    std::size_t n = 0;
    for (const auto& row : list) {
      n += 192 + 12 * depth + 2 * (row.key.size() + row.value.size());
      if constexpr (requires { row.description; }) n += 2 * row.description.size();
    }
    return n;
  };
  // For example, a collection with a 10-character name, no description, no folders and one root
  // request gives the following. The request has a 5-character name, an empty body, a 20-character
  // URL and no rows, so depth is 4. The total is 1024 + 20 + 1536 + 256 + 10 + 80 = 2926.
  std::size_t n = 1024 + 2 * (c.name.size() + c.description.size());
  // Grows with the square of a folder's depth: a two-segment path adds 2 × (64 + 8) = 144.
  for (const auto& path : c.folders) n += path.size() * (64 + 4 * path.size());
  for (const ApiRequest& r : c.requests) {
    // Each folder level adds two levels of nesting: the folder object and its item array.
    const std::size_t depth = 4 + 2 * r.folder_path.size();
    // The URL text is counted four times because it is written in `raw` and again split into its
    // parts.
    n += 1536 + 64 * depth + 2 * (r.name.size() + r.body.raw.size()) + 4 * r.url.size();
    for (const auto& segment : r.folder_path) n += 2 * segment.size();
    n += rows(r.params, depth) + rows(r.headers, depth);
    n += rows(r.body.url_encoded, depth) + rows(r.body.multipart, depth);
  }
  return n;
}

}  // namespace

std::string export_native_collection(const Collection& c) {
  std::string out;
  write_collection_pretty(out, sanitize_collection(c));
  return out;
}

std::string export_postman_collection(const Collection& c) {
  // The requests are written as they are, their blank rows skipped while writing (the
  // stored form, without a copy of every request).
  const auto& requests = c.requests;
  ExportNode root;
  // Declared folders are created first so they keep their declaration order, including empty ones;
  // request paths then reuse them.
  for (const auto& path : c.folders) ensure_export_folder(root, path);
  for (const auto& r : requests) {
    ExportNode item;
    item.request = &r;
    // Requests keep the collection's order within their folder; folders not declared are created
    // here, after the declared ones.
    ensure_export_folder(root, r.folder_path).children.push_back(std::move(item));
  }

  std::string out;
  // Reserving the bound before writing keeps the buffer from moving while the document is written.
  out.reserve(postman_size_bound(c));
  json::PrettyWriter w(out);
  w.begin_object();
  w.key("info");
  w.begin_object();
  w.string_field("_postman_id", c.id.to_string());
  w.string_field("name", c.name);
  w.string_field("description", c.description);
  w.string_field("schema", kPostmanSchemaUrl);
  w.end_object();
  w.key("item");
  build_export_items(w, root);
  w.end_object();
  return out;
}

}  // namespace tarmel::exporter
