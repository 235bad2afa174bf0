/*
 * Turns an ApiRequest into the plain texts every language writer reads. prepare_snippet_input
 * resolves the request once and folds Bearer auth, header API-key auth and a default Content-Type
 * into the header pairs, keeping Basic credentials apart. snippet_headers adds those credentials
 * later and drops Content-Type for multipart bodies.
 */
#include "codegen/snippet_input.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "curl/query_text.hpp"
#include "curl/resolve_taking_body.hpp"
#include "model/request_json.hpp"

namespace tarmel::codegen {

bool is_content_type(std::string_view name) {
  return eq_ignore_ascii_case(name, "content-type");
}

std::vector<HeaderPair> without_content_type(const std::vector<HeaderPair>& pairs) {
  std::vector<HeaderPair> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) {
    if (!is_content_type(p.first)) out.push_back(p);
  }
  return out;
}

std::string percent_encode_keep_vars(std::string_view text) {
  return curl::percent_encode_keep_vars(text);
}

std::string snippet_url(const ApiRequest& request) {
  const std::string_view url = request.url;
  // Without a '?', find gives npos and the whole URL is kept.
  std::string out(url.substr(0, url.find('?')));
  const std::string query = curl::readable_query(request, nullptr);
  if (!query.empty()) out += "?" + query;
  return out;
}

SnippetInput prepare_snippet_input(ApiRequest request, env::EnvRef given) {
  // One lookup table for every text of the request.
  const env::LookupScope scope(given);
  const env::EnvRef env = scope.ref();
  bool url_built = false;
  ApiRequest r = curl::resolve_taking_body(request, env, &url_built);
  SnippetInput in;
  in.method = http_method_name(r.method);
  // The resolved URL is used only when there is an environment and resolution built the URL.
  // Otherwise the URL is rebuilt from the unresolved request.
  in.url = env && url_built ? r.url : snippet_url(request);
  for (KeyValue& h : r.headers) in.headers.emplace_back(std::move(h.key), std::move(h.value));
  // A blank Bearer token or API key name adds no header, and an API key for another location adds
  // no header here.
  if (const auto* bearer = r.auth.get_if<AuthConfig::Bearer>()) {
    const std::string_view token = trim(bearer->token);
    if (!token.empty()) in.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  } else if (const auto* key = r.auth.get_if<AuthConfig::ApiKey>()) {
    const std::string_view name = trim(key->key);
    if (key->add_to == ApiKeyLocation::header && !name.empty())
      in.headers.emplace_back(std::string(name), key->value);
  } else if (const auto* basic = r.auth.get_if<AuthConfig::Basic>()) {
    if (!basic->username.empty() || !basic->password.empty())
      in.basic.emplace(basic->username, basic->password);
  }
  // A Content-Type the user set, in any letter case, wins over the default; multipart bodies get
  // no default.
  bool has_type = false;
  for (const auto& h : in.headers) has_type = has_type || is_content_type(h.first);
  if (!has_type) {
    switch (r.body.body_type) {
      case BodyType::json:
        in.headers.emplace_back("Content-Type", "application/json");
        break;
      case BodyType::form_url_encoded:
        in.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        break;
      case BodyType::raw_text:
        in.headers.emplace_back("Content-Type", "text/plain");
        break;
      case BodyType::none:
      case BodyType::multipart:
        break;
    }
  }
  in.body_type = r.body.body_type;
  in.body_text = std::move(r.body.raw);
  in.form_rows = std::move(r.body.url_encoded);
  in.multipart_rows = std::move(r.body.multipart);
  return in;
}

std::vector<HeaderPair> snippet_headers(const SnippetInput& input) {
  std::vector<HeaderPair> out =
      input.body_type == BodyType::multipart ? without_content_type(input.headers) : input.headers;
  if (input.basic) {
    const auto& [user, password] = *input.basic;
    const std::string joined = user + ":" + password;
    // Placeholders cannot be encoded before they are resolved, so the pair is shown as a readable
    // hint: user {{u}} and password p give Basic <base64({{u}}:p)>.
    if (joined.find("{{") != std::string::npos) {
      out.emplace_back("Authorization", "Basic <base64(" + joined + ")>");
    } else {
      out.emplace_back("Authorization", "Basic " + base64_encode(joined));
    }
  }
  return out;
}

}  // namespace tarmel::codegen
