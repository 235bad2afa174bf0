#pragma once
// Emitters of collections and environments for the three output forms (see emit_request.hpp).

#include "model/collection.hpp"
#include "model/detail/emit_request.hpp"

namespace tarmel::detail {

template <class W>
void emit_collection(W& w, const Collection& c) {
  w.begin_object();
  w.key("id");
  emit_uuid(w, c.id);
  w.string_field("name", c.name);
  if (!c.description.empty()) w.string_field("description", c.description);
  if (!c.folders.empty()) {
    w.key("folders");
    w.begin_array();
    for (const FolderPath& p : c.folders) emit_string_list(w, p);
    w.end_array();
  }
  w.key("requests");
  emit_api_requests(w, c.requests);
  w.end_object();
}

template <class W>
void emit_environment(W& w, const Environment& e) {
  w.begin_object();
  w.key("id");
  emit_uuid(w, e.id);
  w.string_field("name", e.name);
  w.key("variables");
  w.begin_array();
  for (const EnvVar& v : e.variables) {
    w.begin_object();
    w.bool_field("enabled", v.enabled);
    w.string_field("key", v.key);
    w.string_field("value", v.value);
    w.bool_field("secret", v.secret);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// A list as an array, each element by `emit`.
template <class W, class T, class Emit>
void emit_list(W& w, const std::vector<T>& list, Emit emit) {
  w.begin_array();
  for (const T& item : list) emit(w, item);
  w.end_array();
}

}  // namespace tarmel::detail
