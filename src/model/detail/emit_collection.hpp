/*
 * Writes collections, environments and their variables member by member through any writer W. A
 * collection's requests are written by the request emitter, so a request inside a collection has
 * the same shape as a request written alone.
 */
#pragma once
// Emitters of collections and environments for the three output forms (see emit_request.hpp).

#include "model/collection.hpp"
#include "model/detail/emit_request.hpp"

namespace tarmel::detail {

// A path is an array of its segment strings, so the root path gives [].
template <class W>
void emit_folder(W& w, const FolderPath& path) {
  emit_list(w, path, emit_string<W>);
}

template <class W>
void emit_collection(W& w, const Collection& c) {
  w.begin_object();
  w.key("id");
  emit_uuid(w, c.id);
  w.string_field("name", c.name);
  // description is skipped when empty and folders when no path is declared, but requests is always
  // written, even as [].
  if (!c.description.empty()) w.string_field("description", c.description);
  if (!c.folders.empty()) {
    w.key("folders");
    emit_list(w, c.folders, emit_folder<W>);
  }
  w.key("requests");
  emit_list(w, c.requests, emit_api_request<W>);
  w.end_object();
}

template <class W>
void emit_env_var(W& w, const EnvVar& v) {
  w.begin_object();
  w.bool_field("enabled", v.enabled);
  w.string_field("key", v.key);
  w.string_field("value", v.value);
  w.bool_field("secret", v.secret);
  w.end_object();
}

template <class W>
void emit_environment(W& w, const Environment& e) {
  w.begin_object();
  w.key("id");
  emit_uuid(w, e.id);
  w.string_field("name", e.name);
  w.key("variables");
  // variables is always written, and each variable carries all four members with no skip rule.
  emit_list(w, e.variables, emit_env_var<W>);
  w.end_object();
}

}  // namespace tarmel::detail
