/*
 * Writes a request's query as readable text. Each parameter key and value, and a query API key, is
 * first substituted with the environment, then form-urlencoded around any "{{...}}" placeholders
 * still left.
 */
#include "curl/query_text.hpp"

#include "base/unicode.hpp"
#include "env/substitute.hpp"
#include "url/form_urlencoded.hpp"

namespace tarmel::curl {

std::string percent_encode_keep_vars(std::string_view text) {
  if (text.find("{{") == std::string_view::npos) return url::form_urlencode(text);
  std::string out;
  std::size_t done = 0;  // text before this is written
  for (std::size_t at = text.find("{{"); at != std::string_view::npos;
       at = text.find("{{", at + 1)) {
    const std::size_t close = text.find("}}", at + 2);
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(at + 2, close - at - 2);
    // A candidate holding "{" or a line break is skipped and the scan resumes at the next "{{"
    // inside it. For "{{a{{b}}", the span "a{{b" is rejected, "{{b}}" is kept, and "{{a" is
    // encoded before it.
    if (inner.find_first_of("{\n") != std::string_view::npos) continue;  // not a placeholder
    url::form_urlencode_append(out, text.substr(done, at - done));
    out.append(text.substr(at, close + 2 - at));
    done = close + 2;
    // The next find starts at close+2, just past the kept "}}".
    at = close + 1;
  }
  url::form_urlencode_append(out, text.substr(done));
  return out;
}

std::string readable_query(const ApiRequest& request, env::EnvRef given) {
  const env::LookupScope scope(given);
  const env::EnvRef env = scope.ref();
  std::string out;
  auto piece = [&](std::string_view key, std::string_view value, bool always_eq) {
    if (!out.empty()) out += '&';
    out += percent_encode_keep_vars(env::substitute_env_vars(key, env));
    const std::string v = percent_encode_keep_vars(env::substitute_env_vars(value, env));
    // A parameter with an empty value gives a bare "key"; the API key always gives "key=".
    if (always_eq || !v.empty()) {
      out += '=';
      out += v;
    }
  };
  for (const KeyValue& row : request.params) {
    if (!row.enabled || (is_blank(row.key) && is_blank(row.value))) continue;
    piece(trim(row.key), row.value, false);
  }
  if (const auto* key = request.auth.get_if<AuthConfig::ApiKey>();
      key != nullptr && key->add_to == ApiKeyLocation::query && !is_blank(key->key)) {
    piece(trim(key->key), key->value, true);
  }
  return out;
}

}  // namespace tarmel::curl
