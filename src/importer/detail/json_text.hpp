#pragma once
// Small lookups over parsed JSON used by the importers.

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tarmel::importer::detail {

// The key's value when `v` is an object holding the key with a JSON string; else null.
inline const std::string* text_of(const json::Value* v, std::string_view key) {
  if (!v) return nullptr;
  const json::Value* m = v->get(key);
  return m ? m->as_string() : nullptr;
}

inline std::string text_or(const json::Value* v, std::string_view key, std::string_view fallback) {
  const std::string* t = text_of(v, key);
  return t ? *t : std::string(fallback);
}

// A row's enabled flag: the opposite of a boolean `disabled`, else true.
inline bool enabled_from_disabled(const json::Value& row) {
  const json::Value* d = row.get("disabled");
  const bool* b = d ? d->as_bool() : nullptr;
  return b ? !*b : true;
}

}  // namespace tarmel::importer::detail
