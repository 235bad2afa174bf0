#pragma once
// JSON forms of the request record and its parts.
//
// Readers come in three kinds: from a parsed value tree (taken over), from JSON text and from
// JSON bytes (RPC bodies; strings must be valid UTF-8). Each reads the object form or the
// positional (array) form and returns the whole record or one reader error. Inside another
// reader, json::read(reader, out) reads any of these records at the reader's position: the
// field tables below make every record usable as a member of other records.
//
// Writers: *_to_json builds a value tree; write_*_compact / write_*_pretty append text to a
// json::CompactWriter / json::PrettyWriter at its position, or to a byte buffer.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "model/json_fields.hpp"
#include "model/request.hpp"

namespace tarmel::json {

template <>
struct EnumTraits<HttpMethod> {
  static constexpr std::array<std::string_view, 9> names = {
      "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "SSE", "WS"};
};
template <>
struct EnumTraits<BodyType> {
  static constexpr std::array<std::string_view, 5> names = {"none", "json", "form_url_encoded",
                                                            "multipart", "raw_text"};
};
template <>
struct EnumTraits<ApiKeyLocation> {
  static constexpr std::array<std::string_view, 2> names = {"header", "query"};
};
template <>
struct EnumTraits<ExtractorSource> {
  static constexpr std::array<std::string_view, 3> names = {"body", "header", "status"};
};

template <>
struct RecordTraits<KeyValue> {
  static constexpr std::string_view expecting = "struct KeyValue";
  static constexpr auto fields = json::fields(
      field<&KeyValue::enabled>("enabled", defaulted), field<&KeyValue::key>("key"),
      field<&KeyValue::value>("value"), field<&KeyValue::description>("description", defaulted));
};

template <>
struct RecordTraits<FormField> {
  static constexpr std::string_view expecting = "struct FormField";
  static constexpr auto fields = json::fields(
      field<&FormField::enabled>("enabled", defaulted), field<&FormField::key>("key"),
      field<&FormField::value>("value"), field<&FormField::is_file>("is_file", defaulted));
};

// Every key has a plain default (none, empty text, empty lists): no blank rows are added.
template <>
struct RecordTraits<RequestBody> {
  static constexpr std::string_view expecting = "struct RequestBody";
  static constexpr auto fields =
      json::fields(field<&RequestBody::body_type>("body_type", defaulted),
                   field<&RequestBody::raw>("raw", defaulted),
                   field<&RequestBody::url_encoded>("url_encoded", defaulted),
                   field<&RequestBody::multipart>("multipart", defaulted));
};

template <>
struct RecordTraits<ResponseExtractor> {
  static constexpr std::string_view expecting = "struct ResponseExtractor";
  static constexpr auto fields = json::fields(
      field<&ResponseExtractor::enabled>("enabled", defaulted),
      field<&ResponseExtractor::source>("source", defaulted),
      field<&ResponseExtractor::path>("path"), field<&ResponseExtractor::variable>("variable"),
      field<&ResponseExtractor::secret>("secret", defaulted));
};

template <>
struct RecordTraits<AuthConfig::Bearer> {
  static constexpr std::string_view expecting = "struct variant AuthConfig::Bearer";
  static constexpr auto fields = json::fields(field<&AuthConfig::Bearer::token>("token"));
};
template <>
struct RecordTraits<AuthConfig::Basic> {
  static constexpr std::string_view expecting = "struct variant AuthConfig::Basic";
  static constexpr auto fields = json::fields(field<&AuthConfig::Basic::username>("username"),
                                              field<&AuthConfig::Basic::password>("password"));
};
template <>
struct RecordTraits<AuthConfig::ApiKey> {
  static constexpr std::string_view expecting = "struct variant AuthConfig::ApiKey";
  static constexpr auto fields = json::fields(
      field<&AuthConfig::ApiKey::key>("key"), field<&AuthConfig::ApiKey::value>("value"),
      field<&AuthConfig::ApiKey::add_to>("add_to", defaulted));
};

// Tagged by its "type" member, which may stand anywhere in the object.
template <>
struct Codec<AuthConfig> {
  static constexpr std::string_view expecting = "internally tagged enum AuthConfig";
  static bool read(Reader& r, AuthConfig& out);
  static bool read(ValueInput& in, Value&& v, AuthConfig& out);
};

namespace detail_model {
inline void default_body(ApiRequest& r) {
  r.body = RequestBody::make_default();
}
}  // namespace detail_model

// id, name, method and url are required; an absent body is RequestBody::make_default().
template <>
struct RecordTraits<ApiRequest> {
  static constexpr std::string_view expecting = "struct ApiRequest";
  static constexpr auto fields = json::fields(
      field<&ApiRequest::id>("id"), field<&ApiRequest::name>("name"),
      field<&ApiRequest::folder_path>("folder_path", defaulted),
      field<&ApiRequest::method>("method"), field<&ApiRequest::url>("url"),
      field<&ApiRequest::params>("params", defaulted),
      field<&ApiRequest::headers>("headers", defaulted),
      field<&ApiRequest::auth>("auth", defaulted),
      field<&ApiRequest::body>("body", defaulted, &detail_model::default_body),
      field<&ApiRequest::extractors>("extractors", defaulted),
      field<&ApiRequest::on_401_refresh_request_id>("on_401_refresh_request_id", defaulted));
};

}  // namespace tarmel::json

namespace tarmel {

// ---- spellings ----
std::string_view http_method_name(HttpMethod m);
std::string_view body_mode_name(BodyType t);
std::string_view api_key_location_name(ApiKeyLocation l);
std::string_view extractor_source_name(ExtractorSource s);
std::string_view auth_kind_name(const AuthConfig& a);  // "none", "bearer", "basic", "api_key"
// Exact, case-sensitive match; else "unknown variant `…`, expected …".
json::Result<HttpMethod> parse_http_method(std::string_view spelling);
json::Result<BodyType> parse_body_mode(std::string_view spelling);

// ---- readers (whole documents; the value readers take the tree over) ----
json::Result<ApiRequest> api_request_from_value(json::Value&& v);
json::Result<ApiRequest> api_request_from_str(std::string_view text);
json::Result<ApiRequest> api_request_from_slice(std::string_view bytes);
json::Result<std::vector<ApiRequest>> api_requests_from_value(json::Value&& v);
json::Result<std::vector<ApiRequest>> api_requests_from_str(std::string_view text);
json::Result<std::vector<ApiRequest>> api_requests_from_slice(std::string_view bytes);

json::Result<std::vector<KeyValue>> key_values_from_value(json::Value&& v);
json::Result<std::vector<KeyValue>> key_values_from_str(std::string_view text);
json::Result<std::vector<KeyValue>> key_values_from_slice(std::string_view bytes);
json::Result<std::vector<FormField>> form_fields_from_value(json::Value&& v);
json::Result<std::vector<FormField>> form_fields_from_str(std::string_view text);
json::Result<std::vector<FormField>> form_fields_from_slice(std::string_view bytes);
json::Result<std::vector<ResponseExtractor>> response_extractors_from_value(json::Value&& v);
json::Result<std::vector<ResponseExtractor>> response_extractors_from_str(std::string_view text);
json::Result<std::vector<ResponseExtractor>> response_extractors_from_slice(std::string_view bytes);

json::Result<RequestBody> request_body_from_value(json::Value&& v);
json::Result<RequestBody> request_body_from_str(std::string_view text);
json::Result<RequestBody> request_body_from_slice(std::string_view bytes);
json::Result<AuthConfig> auth_config_from_value(json::Value&& v);
json::Result<AuthConfig> auth_config_from_str(std::string_view text);
json::Result<AuthConfig> auth_config_from_slice(std::string_view bytes);

json::Result<HttpMethod> http_method_from_value(json::Value&& v);
json::Result<HttpMethod> http_method_from_str(std::string_view text);
json::Result<HttpMethod> http_method_from_slice(std::string_view bytes);
json::Result<BodyType> body_mode_from_value(json::Value&& v);
json::Result<BodyType> body_mode_from_str(std::string_view text);
json::Result<BodyType> body_mode_from_slice(std::string_view bytes);
json::Result<ExtractorSource> extractor_source_from_value(json::Value&& v);
json::Result<ExtractorSource> extractor_source_from_str(std::string_view text);
json::Result<ExtractorSource> extractor_source_from_slice(std::string_view bytes);

// ---- writers ----
// Members: id, name, folder_path (only when not empty), method, url, params, headers, auth,
// body, extractors (only when not empty), on_401_refresh_request_id (only when present).
json::Value api_request_to_json(const ApiRequest& r);
void write_api_request_compact(json::CompactWriter& w, const ApiRequest& r);
void write_api_request_compact(std::string& out, const ApiRequest& r);
void write_api_request_pretty(json::PrettyWriter& w, const ApiRequest& r);
void write_api_request_pretty(std::string& out, const ApiRequest& r);

// One member holding a row list ("description" left out when empty).
void put_key_values(json::Object& obj, std::string_view name, const std::vector<KeyValue>& rows);
void write_key_values_compact(json::CompactWriter& w, std::string_view name,
                              const std::vector<KeyValue>& rows);
void write_key_values_pretty(json::PrettyWriter& w, std::string_view name,
                             const std::vector<KeyValue>& rows);
// The "extractors" member (callers write it only for a non-empty list).
void put_extractors(json::Object& obj, const std::vector<ResponseExtractor>& rules);
void put_on_401_refresh_id(json::Object& obj, const Uuid& id);
// The "type" member that opens an auth object.
void put_auth_type_tag(json::Object& obj, std::string_view tag);
void write_type_tag_compact(json::CompactWriter& w, std::string_view tag);
void write_type_tag_pretty(json::PrettyWriter& w, std::string_view tag);

}  // namespace tarmel
