/*
 * Carries out the JSON pieces shared by the model's records. The two text parsers return an error
 * text on failure and none on success, and they write `out` only on success. The put_* functions
 * insert one member into a value tree. The write_* functions hand a member to a pretty or compact
 * writer at its current position. The *_to_json builders turn identifiers and texts into values
 * for answers.
 */
#include "model/json_fields.hpp"

#include <cmath>
#include <utility>

namespace tarmel {

std::optional<std::string> UuidText::parse(std::string_view text, Uuid& out) {
  Result<Uuid> id = Uuid::parse(text);
  // On failure `out` is left as it was, and the UUID parser's own error follows the fixed prefix.
  if (!id) return "UUID parsing failed: " + id.error();
  out = *id;
  return std::nullopt;
}

std::optional<std::string> TimestampText::parse(std::string_view text, LocalTime& out) {
  Result<LocalTime> t = parse_rfc3339_local(text);
  // Unlike the UUID reader, the timestamp error is passed on as it came, with no prefix added.
  if (!t) return t.error();
  out = *t;
  return std::nullopt;
}

void put_id(json::Object& obj, const Uuid& id) {
  // This goes through uuid_to_json, so an id in the value form is the same text that to_string
  // gives in the written forms.
  obj.insert("id", uuid_to_json(id));
}

void put_string_field(json::Object& obj, std::string_view name, std::string_view text) {
  obj.insert(std::string(name), str_to_json(text));
}

void put_bool_field(json::Object& obj, std::string_view name, bool value) {
  obj.insert(std::string(name), json::Value(value));
}

void put_float_field(json::Object& obj, std::string_view name, double value) {
  obj.insert(std::string(name), json::Value::finite_or_null(value));
}

void put_timestamp(json::Object& obj, const LocalTime& t) {
  obj.insert("timestamp", json::Value(format_rfc3339(t)));
}

void write_id_field_pretty(json::PrettyWriter& w, const Uuid& id) {
  w.key("id");
  w.string(id.to_string());
}

void write_string_field_pretty(json::PrettyWriter& w, std::string_view name,
                               std::string_view text) {
  w.string_field(name, text);
}

void write_optional_uuid_field_pretty(json::PrettyWriter& w, std::string_view name,
                                      const std::optional<Uuid>& id) {
  w.key(name);
  // An absent id still writes its key, with null as the value, so the member is always present in
  // the indented form.
  if (id) {
    w.string(id->to_string());
  } else {
    w.null();
  }
}

void write_bool_field_pretty(json::PrettyWriter& w, std::string_view name, bool value) {
  w.bool_field(name, value);
}

void write_string_field_compact(json::CompactWriter& w, std::string_view name,
                                std::string_view text) {
  w.string_field(name, text);
}

void write_optional_string_field_compact(json::CompactWriter& w, std::string_view name,
                                         const std::optional<std::string>& text) {
  // As with the optional id, an absent text writes null under its key rather than leaving the
  // member out.
  w.key(name);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

json::Value optional_uuid_to_json(const std::optional<Uuid>& id) {
  // An absent id gives a null value; a present one gives the same string that uuid_to_json gives.
  return id ? uuid_to_json(*id) : json::Value(nullptr);
}

json::Value optional_string_to_json(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value uuid_to_json(const Uuid& id) {
  return json::Value(id.to_string());
}

json::Value str_to_json(std::string_view text) {
  return json::Value(text);
}

}  // namespace tarmel
