/*
 * Converts request, environment and collection rows between the editing form and the stored form.
 * Each record type has its own is_blank_row test. Two templates apply those tests to a row list:
 * ensure_blank_last adds the trailing blank row, and drop_blank removes every blank row. The
 * request, environment and collection functions apply these templates to each of their lists.
 * Running sanitize and then ensure_blank_rows leaves exactly one blank row, at the end.
 */
#include "model/rows.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace tarmel {

bool is_blank_row(const KeyValue& row) {
  return is_blank(row.key) && is_blank(row.value);
}
bool is_blank_row(const FormField& row) {
  return is_blank(row.key) && is_blank(row.value);
}
bool is_blank_row(const EnvVar& row) {
  return is_blank(row.key) && is_blank(row.value);
}

// A status extractor reads no path, so its path text is ignored. For example, an empty variable
// with source status and path "x" counts as blank.
bool is_blank_row(const ResponseExtractor& row) {
  return is_blank(row.variable) && (row.source == ExtractorSource::status || is_blank(row.path));
}

namespace {

// The blank row of each list kind is its default-constructed record: enabled, empty texts,
// not a file, source body, not secret.
template <class Row>
void ensure_blank_last(std::vector<Row>& rows) {
  // A row is added only when the list is empty or its last row is not blank. Calling this twice
  // adds at most one row. Blank rows earlier in the list stay where they are.
  if (rows.empty() || !is_blank_row(rows.back())) rows.push_back(Row{});
}

template <class Row>
void drop_blank(std::vector<Row>& rows) {
  // Removes blank rows wherever they stand, including in the middle. The other rows keep their
  // order.
  std::erase_if(rows, [](const Row& r) { return is_blank_row(r); });
}

}  // namespace

void ensure_blank_rows(ApiRequest& request) {
  ensure_blank_last(request.params);
  ensure_blank_last(request.headers);
  ensure_blank_last(request.body.url_encoded);
  ensure_blank_last(request.body.multipart);
  ensure_blank_last(request.extractors);
}

ApiRequest sanitize_request(const ApiRequest& request) {
  // Copies the request once, then strips the copy through the rvalue overload.
  return sanitize_request(ApiRequest(request));
}

ApiRequest sanitize_request(ApiRequest&& request) {
  drop_blank(request.params);
  drop_blank(request.headers);
  drop_blank(request.body.url_encoded);
  drop_blank(request.body.multipart);
  drop_blank(request.extractors);
  return std::move(request);
}

void ensure_blank_variable_row(Environment& env) {
  ensure_blank_last(env.variables);
}

Environment sanitize_environment(const Environment& env) {
  Environment copy = env;
  drop_blank(copy.variables);
  return copy;
}

bool find_accept_header(const std::vector<KeyValue>& headers) {
  return std::any_of(headers.begin(), headers.end(),
                     [](const KeyValue& h) { return eq_ignore_ascii_case(h.key, "accept"); });
}

bool is_not_content_type(std::string_view name) {
  return !eq_ignore_ascii_case(name, "content-type");
}

Collection sanitize_collection(const Collection& c) {
  // Built member by member, so only the members named here carry over and every other member keeps
  // its default.
  Collection stored;
  stored.id = c.id;
  stored.name = c.name;
  stored.description = c.description;
  stored.folders = c.folders;
  stored.requests.reserve(c.requests.size());
  for (const auto& r : c.requests) stored.requests.push_back(sanitize_request(r));
  return stored;
}

}  // namespace tarmel
