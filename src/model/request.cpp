/*
 * Builds request rows, form fields, the default body and a new request as plain values. The blank
 * rows that the new request and the default body get are default-constructed: enabled, with every
 * text empty. The row builders list members in declared order (enabled, key, value, then
 * description or is_file), so reordering the struct members would change what these braces fill.
 */
#include "model/request.hpp"

#include <utility>

namespace tarmel {

KeyValue KeyValue::make(std::string_view key, std::string_view value) {
  return KeyValue{true, std::string(key), std::string(value), {}};
}

KeyValue cookie_header_row(std::string value) {
  return KeyValue{true, "Cookie", std::move(value), {}};
}

KeyValue content_type_header_row(std::string_view value) {
  return KeyValue::make("Content-Type", value);
}

FormField FormField::file(std::string_view key, std::string_view path) {
  return FormField{true, std::string(key), std::string(path), true};
}

FormField FormField::text(std::string_view key, std::string_view value) {
  return FormField{true, std::string(key), std::string(value), false};
}

RequestBody RequestBody::make_default() {
  RequestBody body;
  // One blank row in each body list, while body_type stays none and raw stays empty.
  body.url_encoded.push_back(KeyValue{});
  body.multipart.push_back(FormField{});
  return body;
}

ApiRequest new_request() {
  ApiRequest r;
  r.id = Uuid::new_v4();  // drawn first: no record is built when this throws
  r.name = "New Request";
  r.method = HttpMethod::GET;
  r.params.push_back(KeyValue{});
  r.headers.push_back(KeyValue{});
  r.body = RequestBody::make_default();
  return r;
}

}  // namespace tarmel
