#pragma once
// The request record and its parts: rows, body, authorisation, extractors, and the
// enumerations inside a request. All records are plain values: copying copies everything.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/uuid.hpp"

namespace tarmel {

// Members in declared order; their names are also their JSON spellings.
enum class HttpMethod { GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS, SSE, WS };
enum class BodyType { none, json, form_url_encoded, multipart, raw_text };
enum class ApiKeyLocation { header, query };
enum class ExtractorSource { body, header, status };

// Folder-name segments, outermost first; empty means the collection's root.
using FolderPath = std::vector<std::string>;

// One row of query parameters, headers or URL-encoded form fields.
struct KeyValue {
  bool enabled = true;
  std::string key;
  std::string value;
  std::string description;

  // An enabled row with an empty description.
  static KeyValue make(std::string_view key, std::string_view value);

  friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

// An enabled "Cookie" header row (the value is taken over).
KeyValue cookie_header_row(std::string value);
// An enabled "Content-Type" header row.
KeyValue content_type_header_row(std::string_view value);

// One multipart form row, text or file.
struct FormField {
  bool enabled = true;
  std::string key;
  std::string value;  // the text, or the local file's path when is_file
  bool is_file = false;

  // An enabled file field; the path is kept exactly as given (no "@" handling here).
  static FormField file(std::string_view key, std::string_view path);
  // An enabled text field.
  static FormField text(std::string_view key, std::string_view value);

  friend bool operator==(const FormField&, const FormField&) = default;
};

struct RequestBody {
  BodyType body_type = BodyType::none;
  std::string raw;
  std::vector<KeyValue> url_encoded;
  std::vector<FormField> multipart;

  // The body of a new request: mode none, empty raw text, one blank row in each list.
  static RequestBody make_default();

  friend bool operator==(const RequestBody&, const RequestBody&) = default;
};

// Authorisation: exactly one of four variants; only the current variant's fields exist.
struct AuthConfig {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Bearer {
    std::string token;
    friend bool operator==(const Bearer&, const Bearer&) = default;
  };
  struct Basic {
    std::string username;
    std::string password;
    friend bool operator==(const Basic&, const Basic&) = default;
  };
  struct ApiKey {
    std::string key;
    std::string value;
    ApiKeyLocation add_to = ApiKeyLocation::header;
    friend bool operator==(const ApiKey&, const ApiKey&) = default;
  };
  using Variant = std::variant<None, Bearer, Basic, ApiKey>;

  Variant variant;

  AuthConfig() = default;
  AuthConfig(None v) : variant(v) {}               // NOLINT(implicit)
  AuthConfig(Bearer v) : variant(std::move(v)) {}  // NOLINT(implicit)
  AuthConfig(Basic v) : variant(std::move(v)) {}   // NOLINT(implicit)
  AuthConfig(ApiKey v) : variant(std::move(v)) {}  // NOLINT(implicit)

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(variant);
  }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&variant);
  }

  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

// A rule that copies a value from a response into an environment variable.
struct ResponseExtractor {
  bool enabled = true;
  ExtractorSource source = ExtractorSource::body;
  std::string path;
  std::string variable;
  bool secret = false;

  friend bool operator==(const ResponseExtractor&, const ResponseExtractor&) = default;
};

struct ApiRequest {
  Uuid id;
  std::string name;
  FolderPath folder_path;
  HttpMethod method = HttpMethod::GET;
  std::string url;
  std::vector<KeyValue> params;
  std::vector<KeyValue> headers;
  AuthConfig auth;
  RequestBody body;
  std::vector<ResponseExtractor> extractors;
  std::optional<Uuid> on_401_refresh_request_id;

  // An independent deep copy, same id (plain value semantics; named for callers that want
  // the copy to show).
  ApiRequest clone() const { return *this; }

  friend bool operator==(const ApiRequest&, const ApiRequest&) = default;
};

// A new request "New Request": fresh random id, GET, empty URL, one blank row in params,
// headers and both body lists, no extractor, no auth, no refresh request.
// Throws RandomSourceError when no identifier can be drawn.
ApiRequest new_request();

}  // namespace tarmel
