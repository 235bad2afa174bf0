#pragma once
// JSON pieces shared by every record of the model: how identifiers and timestamps are read,
// the member writers for the three output forms, and the value builders of RPC answers.

#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "json/write.hpp"

namespace tarmel {

struct UuidText {
  static constexpr std::string_view expecting = "a formatted UUID string";
  // None on success, else "UUID parsing failed: …".
  static std::optional<std::string> parse(std::string_view text, Uuid& out);
};

// Timestamps are read as RFC 3339 text and expressed in the machine's local offset.
struct TimestampText {
  static constexpr std::string_view expecting = "an RFC 3339 formatted date and time string";
  static std::optional<std::string> parse(std::string_view text, LocalTime& out);
};

// ---- value form: each inserts one member (a name already present keeps its place) ----
void put_id(json::Object& obj, const Uuid& id);
void put_string_field(json::Object& obj, std::string_view name, std::string_view text);
void put_bool_field(json::Object& obj, std::string_view name, bool value);
// A value that is not finite gives null.
void put_float_field(json::Object& obj, std::string_view name, double value);
void put_timestamp(json::Object& obj, const LocalTime& t);

// ---- indented form: each appends one member at the writer's depth ----
void write_id_field_pretty(json::PrettyWriter& w, const Uuid& id);
void write_string_field_pretty(json::PrettyWriter& w, std::string_view name, std::string_view text);
void write_optional_uuid_field_pretty(json::PrettyWriter& w, std::string_view name,
                                      const std::optional<Uuid>& id);
void write_bool_field_pretty(json::PrettyWriter& w, std::string_view name, bool value);

// ---- compact form ----
void write_string_field_compact(json::CompactWriter& w, std::string_view name,
                                std::string_view text);
void write_optional_string_field_compact(json::CompactWriter& w, std::string_view name,
                                         const std::optional<std::string>& text);

// ---- value builders for answer members ----
json::Value optional_uuid_to_json(const std::optional<Uuid>& id);
json::Value optional_string_to_json(const std::optional<std::string>& text);
json::Value uuid_to_json(const Uuid& id);
json::Value str_to_json(std::string_view text);

}  // namespace tarmel

template <>
struct tarmel::json::Codec<tarmel::Uuid>
    : tarmel::json::StringCodec<tarmel::Uuid, tarmel::UuidText> {};
template <>
struct tarmel::json::Codec<tarmel::LocalTime>
    : tarmel::json::StringCodec<tarmel::LocalTime, tarmel::TimestampText> {};
