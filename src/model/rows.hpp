#pragma once
// Row conventions. In memory (the editing form) every editable row list ends with one blank
// row, where the user types a new row; files and exports (the stored form) hold no blank rows.

#include "model/collection.hpp"
#include "model/request.hpp"

namespace tarmel {

// Key and value both empty after trimming white space (enabled, description, is_file,
// secret do not count).
bool is_blank_row(const KeyValue& row);
bool is_blank_row(const FormField& row);
bool is_blank_row(const EnvVar& row);
// Variable empty after trimming, and the source is status or the path is empty after trimming.
bool is_blank_row(const ResponseExtractor& row);

// Editing form: appends one blank row to each of params, headers, body.url_encoded,
// body.multipart and extractors when that list is empty or its last row is not blank.
void ensure_blank_rows(ApiRequest& request);
// Stored form: a copy with every blank row of those five lists removed, wherever it stands.
ApiRequest sanitize_request(const ApiRequest& request);
ApiRequest sanitize_request(ApiRequest&& request);  // the same, without a copy

// The stored form of a whole collection: its requests sanitised; no file stem.
Collection sanitize_collection(const Collection& c);

// The same two conversions for an environment's variables.
void ensure_blank_variable_row(Environment& env);
Environment sanitize_environment(const Environment& env);

// Header-name tests, comparing with ASCII case folded (nothing trimmed).
// True when some row's key is "accept"; value and enabled flag do not matter.
bool find_accept_header(const std::vector<KeyValue>& headers);
// False for "content-type", true for every other name.
bool is_not_content_type(std::string_view name);

}  // namespace tarmel
