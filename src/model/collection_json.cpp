/*
 * Defines the JSON readers and writers of collections and environments. The readers are generated
 * by TARMEL_MODEL_READERS. Every writer passes the record to one shared emitter from
 * emit_collection.hpp, so the value tree, the compact text and the indented text carry the same
 * members under the same skip rules. The value forms run the emitter against a detail::ValueWriter
 * through build_value, and the text forms run it directly on the caller's writer.
 */
#include "model/collection_json.hpp"

#include <utility>

#include "model/detail/emit_collection.hpp"
#include "model/detail/readers.hpp"
#include "model/detail/value_writer.hpp"

namespace tarmel {

TARMEL_MODEL_READERS(Collection, collection)
TARMEL_MODEL_READERS(Environment, environment)
TARMEL_MODEL_READERS(std::vector<EnvVar>, env_vars)

json::Result<Environment> parse_environment(std::string_view bytes) {
  return environment_from_slice(bytes);
}

namespace {

// Generic lambdas, so one constant serves ValueWriter, CompactWriter and PrettyWriter; the writer
// type is fixed at each call site.
constexpr auto kEmitCollection = [](auto& w, const Collection& c) {
  detail::emit_collection(w, c);
};
constexpr auto kEmitEnvironment = [](auto& w, const Environment& e) {
  detail::emit_environment(w, e);
};

// Wraps the element emitter in emit_list, so the whole vector becomes one array value with each
// element written by `emit`.
template <class T, class Emit>
json::Value list_to_value(const std::vector<T>& list, Emit emit) {
  return detail::build_value(
      list, [&](auto& w, const std::vector<T>& l) { detail::emit_list(w, l, emit); });
}

}  // namespace

json::Value collection_to_json(const Collection& c) {
  return detail::build_value(c, kEmitCollection);
}
json::Value collection_to_json(const std::vector<Collection>& list) {
  return list_to_value(list, kEmitCollection);
}
json::Value environment_to_json(const Environment& e) {
  return detail::build_value(e, kEmitEnvironment);
}
json::Value environment_to_json(const std::vector<Environment>& list) {
  return list_to_value(list, kEmitEnvironment);
}

void write_collection_compact(json::CompactWriter& w, const Collection& c) {
  detail::emit_collection(w, c);
}
void write_environment_compact(json::CompactWriter& w, const Environment& e) {
  detail::emit_environment(w, e);
}
void write_collection_pretty(json::PrettyWriter& w, const Collection& c) {
  detail::emit_collection(w, c);
}
void write_collection_pretty(std::string& out, const Collection& c) {
  json::PrettyWriter w(out);
  detail::emit_collection(w, c);
}
void write_environment_pretty(json::PrettyWriter& w, const Environment& e) {
  detail::emit_environment(w, e);
}
void write_environment_pretty(std::string& out, const Environment& e) {
  json::PrettyWriter w(out);
  detail::emit_environment(w, e);
}

}  // namespace tarmel
