#include "curl/query_text.hpp"

#include "base/unicode.hpp"
#include "env/substitute.hpp"
#include "url/form_urlencoded.hpp"

namespace tarmel::curl {

std::string percent_encode_keep_vars(std::string_view text) {
  if (text.find("{{") != std::string_view::npos) return std::string(text);
  return url::form_urlencode(text);
}

std::string readable_query(const ApiRequest& request, env::EnvRef env) {
  std::string out;
  auto piece = [&](std::string_view key, std::string_view value, bool always_eq) {
    if (!out.empty()) out += '&';
    out += percent_encode_keep_vars(env::substitute_env_vars(key, env));
    const std::string v = percent_encode_keep_vars(env::substitute_env_vars(value, env));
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
