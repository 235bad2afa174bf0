#pragma once
// JSON forms of collections, environments and environment variables. file_stem is never
// part of any form: reading leaves it absent.

#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/write.hpp"
#include "model/collection.hpp"
#include "model/request_json.hpp"

namespace tarmel::json {

template <>
struct RecordTraits<Collection> {
  static constexpr std::string_view expecting = "struct Collection";
  static constexpr auto fields =
      json::fields(field<&Collection::id>("id"), field<&Collection::name>("name"),
                   field<&Collection::description>("description", defaulted),
                   field<&Collection::folders>("folders", defaulted),
                   field<&Collection::requests>("requests", defaulted));
};

template <>
struct RecordTraits<EnvVar> {
  static constexpr std::string_view expecting = "struct EnvVar";
  static constexpr auto fields =
      json::fields(field<&EnvVar::enabled>("enabled", defaulted), field<&EnvVar::key>("key"),
                   field<&EnvVar::value>("value"), field<&EnvVar::secret>("secret", defaulted));
};

template <>
struct RecordTraits<Environment> {
  static constexpr std::string_view expecting = "struct Environment";
  static constexpr auto fields =
      json::fields(field<&Environment::id>("id"), field<&Environment::name>("name"),
                   field<&Environment::variables>("variables", defaulted));
};

}  // namespace tarmel::json

namespace tarmel {

// ---- readers (whole documents) ----
json::Result<Collection> collection_from_value(json::Value&& v);
json::Result<Collection> collection_from_str(std::string_view text);
json::Result<Collection> collection_from_slice(std::string_view bytes);
json::Result<Environment> environment_from_value(json::Value&& v);
json::Result<Environment> environment_from_str(std::string_view text);
json::Result<Environment> environment_from_slice(std::string_view bytes);
// The body of the environment-saving call: exactly environment_from_slice.
json::Result<Environment> parse_environment(std::string_view bytes);
json::Result<std::vector<EnvVar>> env_vars_from_value(json::Value&& v);
json::Result<std::vector<EnvVar>> env_vars_from_str(std::string_view text);
json::Result<std::vector<EnvVar>> env_vars_from_slice(std::string_view bytes);

// ---- writers ----
// Collection members: id, name, description (only when not empty), folders (only when at
// least one path), requests (always). Environment: id, name, variables (always); each
// variable: enabled, key, value, secret.
json::Value collection_to_json(const Collection& c);
json::Value collection_to_json(const std::vector<Collection>& list);  // an array
json::Value environment_to_json(const Environment& e);
json::Value environment_to_json(const std::vector<Environment>& list);  // an array

void write_collection_compact(json::CompactWriter& w, const Collection& c);
void write_environment_compact(json::CompactWriter& w, const Environment& e);
// At the writer's position, or as a whole document appended to `out` (no final line feed).
void write_collection_pretty(json::PrettyWriter& w, const Collection& c);
void write_collection_pretty(std::string& out, const Collection& c);
void write_environment_pretty(json::PrettyWriter& w, const Environment& e);
void write_environment_pretty(std::string& out, const Environment& e);

}  // namespace tarmel
