/*
 * Generic emitters that turn request records into writer calls on W: object and array brackets,
 * keys and scalars. Larger emitters are built from smaller ones. For example, emit_api_request
 * calls emit_key_values, emit_auth and emit_body, and every list member goes through emit_list.
 * Enum members are written as their names from the *_name functions. Some members are skipped when
 * empty: a row's description, folder_path and extractors. on_401_refresh_request_id is skipped
 * when unset. A skipped member leaves no key at all, rather than a null.
 */
#pragma once
// Record emitters shared by the three output forms. W is json::CompactWriter,
// json::PrettyWriter or detail::ValueWriter; each emitter writes one value at the writer's
// position, members in declared order with the records' skip rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/request.hpp"
#include "model/request_json.hpp"

namespace tarmel::detail {

// A list as an array, each element by `emit(w, element)`.
template <class W, class T, class Emit>
void emit_list(W& w, const std::vector<T>& list, Emit emit) {
  w.begin_array();
  // Elements are written in vector order; an empty vector gives [].
  for (const T& item : list) emit(w, item);
  w.end_array();
}

// The value by `emit(w, value)`, or null when absent.
template <class W, class T, class Emit>
void emit_optional(W& w, const std::optional<T>& v, Emit emit) {
  if (v) {
    emit(w, *v);
  } else {
    w.null();
  }
}

template <class W>
void emit_uuid(W& w, const Uuid& id) {
  // A Uuid is written as its text form from to_string, never as bytes.
  w.string(id.to_string());
}

template <class W>
void emit_string(W& w, const std::string& s) {
  w.string(s);
}

template <class W>
void emit_key_value(W& w, const KeyValue& row) {
  w.begin_object();
  w.bool_field("enabled", row.enabled);
  w.string_field("key", row.key);
  w.string_field("value", row.value);
  // Only description is skipped when empty; enabled, key and value are always present.
  if (!row.description.empty()) w.string_field("description", row.description);
  w.end_object();
}

template <class W>
void emit_form_field(W& w, const FormField& row) {
  w.begin_object();
  w.bool_field("enabled", row.enabled);
  w.string_field("key", row.key);
  w.string_field("value", row.value);
  // is_file is always written, so a reader can tell a file part from a text part.
  w.bool_field("is_file", row.is_file);
  w.end_object();
}

template <class W>
void emit_extractor(W& w, const ResponseExtractor& rule) {
  w.begin_object();
  w.bool_field("enabled", rule.enabled);
  w.string_field("source", extractor_source_name(rule.source));
  w.string_field("path", rule.path);
  w.string_field("variable", rule.variable);
  w.bool_field("secret", rule.secret);
  w.end_object();
}

template <class W>
void emit_key_values(W& w, const std::vector<KeyValue>& rows) {
  emit_list(w, rows, emit_key_value<W>);
}

template <class W>
void emit_extractors(W& w, const std::vector<ResponseExtractor>& rules) {
  emit_list(w, rules, emit_extractor<W>);
}

template <class W>
void emit_auth(W& w, const AuthConfig& auth) {
  w.begin_object();
  // "type" is written for every kind. The branches below add only the members of the kind held, so
  // a kind matching no branch gives an object holding type alone.
  w.string_field("type", auth_kind_name(auth));
  if (const auto* b = auth.get_if<AuthConfig::Bearer>()) {
    w.string_field("token", b->token);
  } else if (const auto* basic = auth.get_if<AuthConfig::Basic>()) {
    w.string_field("username", basic->username);
    w.string_field("password", basic->password);
  } else if (const auto* k = auth.get_if<AuthConfig::ApiKey>()) {
    w.string_field("key", k->key);
    w.string_field("value", k->value);
    w.string_field("add_to", api_key_location_name(k->add_to));
  }
  w.end_object();
}

template <class W>
void emit_body(W& w, const RequestBody& body) {
  w.begin_object();
  w.string_field("body_type", body_mode_name(body.body_type));
  w.string_field("raw", body.raw);
  // Both url_encoded and multipart are written whatever body_type names, so rows of the mode not
  // in use are still stored.
  w.key("url_encoded");
  emit_key_values(w, body.url_encoded);
  w.key("multipart");
  emit_list(w, body.multipart, emit_form_field<W>);
  w.end_object();
}

template <class W>
void emit_api_request(W& w, const ApiRequest& r) {
  w.begin_object();
  w.key("id");
  emit_uuid(w, r.id);
  w.string_field("name", r.name);
  // An empty folder_path leaves no key; when reading, split_folder_path then falls back to the
  // joined name or to the root.
  if (!r.folder_path.empty()) {
    w.key("folder_path");
    emit_list(w, r.folder_path, emit_string<W>);
  }
  w.string_field("method", http_method_name(r.method));
  w.string_field("url", r.url);
  w.key("params");
  emit_key_values(w, r.params);
  w.key("headers");
  emit_key_values(w, r.headers);
  w.key("auth");
  emit_auth(w, r.auth);
  w.key("body");
  emit_body(w, r.body);
  if (!r.extractors.empty()) {
    w.key("extractors");
    emit_extractors(w, r.extractors);
  }
  // Written only when set, as a uuid string like the other ids.
  if (r.on_401_refresh_request_id) {
    w.key("on_401_refresh_request_id");
    emit_uuid(w, *r.on_401_refresh_request_id);
  }
  w.end_object();
}

}  // namespace tarmel::detail
