/*
 * Ties the request record to the generic JSON layer. Enumeration spellings come from the
 * EnumTraits tables, and parse failures list every valid spelling. The reader macros produce the
 * reader functions declared in the header. Every writer sends its record through the shared detail
 * emitters, so the value tree, compact text and indented text follow one member order. The put_*
 * helpers insert a single member into a value tree.
 */
#include "model/request_json.hpp"

#include <utility>

#include "model/detail/emit_request.hpp"
#include "model/detail/readers.hpp"
#include "model/detail/value_writer.hpp"

namespace tarmel {

std::string_view http_method_name(HttpMethod m) {
  return json::enum_name(m);
}
std::string_view body_mode_name(BodyType t) {
  return json::enum_name(t);
}
std::string_view api_key_location_name(ApiKeyLocation l) {
  return json::enum_name(l);
}
std::string_view extractor_source_name(ExtractorSource s) {
  return json::enum_name(s);
}

std::string_view auth_kind_name(const AuthConfig& a) {
  // This is indexed by the variant's alternative index, so its order must follow
  // AuthConfig::Variant (None, Bearer, Basic, ApiKey); a new alternative needs a name here or the
  // lookup reads past the array.
  static constexpr std::string_view names[] = {"none", "bearer", "basic", "api_key"};
  return names[a.variant.index()];
}

namespace {

// enum_from_name matches a spelling exactly. When that fails, the error names the given spelling
// and every entry in the type's EnumTraits names, for example `get` against GET, POST and the
// rest.
template <json::Enumeration E>
json::Result<E> parse_spelling(std::string_view spelling) {
  if (std::optional<E> e = json::enum_from_name<E>(spelling)) return *e;
  const auto& names = json::EnumTraits<E>::names;
  return json::Error{json::unknown_variant(spelling, names.data(), names.size()), std::nullopt};
}

}  // namespace

json::Result<HttpMethod> parse_http_method(std::string_view spelling) {
  return parse_spelling<HttpMethod>(spelling);
}
json::Result<BodyType> parse_body_mode(std::string_view spelling) {
  return parse_spelling<BodyType>(spelling);
}

// Each line yields the reader functions that the header declares under that name prefix, for
// example api_request_from_value, _from_str and _from_slice.
TARMEL_MODEL_READERS(ApiRequest, api_request)
TARMEL_MODEL_READERS(std::vector<ApiRequest>, api_requests)
TARMEL_MODEL_READERS(std::vector<KeyValue>, key_values)
TARMEL_MODEL_READERS(std::vector<FormField>, form_fields)
TARMEL_MODEL_READERS(std::vector<ResponseExtractor>, response_extractors)
TARMEL_MODEL_READERS(RequestBody, request_body)
TARMEL_MODEL_READERS(AuthConfig, auth_config)
TARMEL_MODEL_READERS(HttpMethod, http_method)
TARMEL_MODEL_READERS(BodyType, body_mode)
TARMEL_MODEL_READERS(ExtractorSource, extractor_source)

json::Value api_request_to_json(const ApiRequest& r) {
  // The generic lambda lets build_value run the same emit_api_request that the text writers use,
  // so the value tree and the text forms keep one member order.
  return detail::build_value(r,
                             [](auto& w, const ApiRequest& x) { detail::emit_api_request(w, x); });
}

void write_api_request_compact(json::CompactWriter& w, const ApiRequest& r) {
  detail::emit_api_request(w, r);
}

// These buffer overloads build a writer over `out` and append to it, leaving anything already in
// the buffer in front.
void write_api_request_compact(std::string& out, const ApiRequest& r) {
  json::CompactWriter w(out);
  detail::emit_api_request(w, r);
}

void write_api_request_pretty(json::PrettyWriter& w, const ApiRequest& r) {
  detail::emit_api_request(w, r);
}

void write_api_request_pretty(std::string& out, const ApiRequest& r) {
  json::PrettyWriter w(out);
  detail::emit_api_request(w, r);
}

void put_key_values(json::Object& obj, std::string_view name, const std::vector<KeyValue>& rows) {
  obj.insert(std::string(name),
             detail::build_value(rows, [](auto& w, const std::vector<KeyValue>& x) {
               detail::emit_key_values(w, x);
             }));
}

void write_key_values_compact(json::CompactWriter& w, std::string_view name,
                              const std::vector<KeyValue>& rows) {
  w.key(name);
  detail::emit_key_values(w, rows);
}

void write_key_values_pretty(json::PrettyWriter& w, std::string_view name,
                             const std::vector<KeyValue>& rows) {
  w.key(name);
  detail::emit_key_values(w, rows);
}

void put_extractors(json::Object& obj, const std::vector<ResponseExtractor>& rules) {
  obj.insert("extractors",
             detail::build_value(rules, [](auto& w, const std::vector<ResponseExtractor>& x) {
               detail::emit_extractors(w, x);
             }));
}

// Takes a plain id, so the caller decides whether the member appears at all; the writers leave it
// out when the request has no refresh id.
void put_on_401_refresh_id(json::Object& obj, const Uuid& id) {
  obj.insert("on_401_refresh_request_id", uuid_to_json(id));
}

void put_auth_type_tag(json::Object& obj, std::string_view tag) {
  // The tag is just a string member named "type"; the auth member's other fields follow it.
  put_string_field(obj, "type", tag);
}
void write_type_tag_compact(json::CompactWriter& w, std::string_view tag) {
  w.string_field("type", tag);
}
void write_type_tag_pretty(json::PrettyWriter& w, std::string_view tag) {
  w.string_field("type", tag);
}

}  // namespace tarmel
