#pragma once
// A request prepared once for the language writers: method, URL, headers, Basic
// credentials and body, all as plain texts.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env/env_ref.hpp"
#include "model/request.hpp"

namespace tarmel::codegen {

using HeaderPair = std::pair<std::string, std::string>;

struct SnippetInput {
  std::string method;
  std::string url;
  std::vector<HeaderPair> headers;
  // Present when the authorisation is Basic and the user name or the password is not empty.
  std::optional<std::pair<std::string, std::string>> basic;
  BodyType body_type = BodyType::none;
  std::string body_text;
  std::vector<KeyValue> form_rows;
  std::vector<FormField> multipart_rows;
};

// Resolves the request (with the environment, or leaving placeholders when there is none)
// and collects what every writer needs; the header pairs include a Bearer token, a header
// API key and a default Content-Type for json, form and text bodies.
SnippetInput prepare_snippet_input(ApiRequest request, env::EnvRef env);

// The URL before its "?" with a query written from the enabled parameter rows (and a query
// API key), texts holding "{{" left unencoded.
std::string snippet_url(const ApiRequest& request);

// Form-urlencoding of every byte, except that a text holding "{{" comes back unchanged.
std::string percent_encode_keep_vars(std::string_view text);

// The header pairs with Basic credentials added as an Authorization header (a readable hint
// when they hold placeholders); Content-Type pairs dropped for a multipart body.
std::vector<HeaderPair> snippet_headers(const SnippetInput& input);

// The pairs without those named Content-Type (ASCII case ignored).
std::vector<HeaderPair> without_content_type(const std::vector<HeaderPair>& pairs);
bool is_content_type(std::string_view name);

}  // namespace tarmel::codegen
