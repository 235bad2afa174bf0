#include "env/url_build.hpp"

#include <array>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "env/substitute.hpp"

namespace tarmel::env {
namespace {

// Addresses that are usually served without TLS, tested on the lower-cased text in this order.
constexpr std::array<std::string_view, 6> kLocalPrefixes = {"localhost", "127.",     "0.0.0.0",
                                                            "[::1]",     "192.168.", "10."};

// Appends the query pairs of the active params rows and of a query-placed API key, one by one
// (a request may hold thousands of rows; no list of them is made on the way).
void append_query_pairs(url::Url& url, const ApiRequest& request, EnvRef env) {
  for (const KeyValue& row : request.params) {
    const std::string_view key = trim(row.key);
    if (!row.enabled || key.empty()) continue;
    url.append_query_pair(substitute_env_vars(key, env), substitute_env_vars(row.value, env));
  }
  if (const auto* api_key = request.auth.get_if<AuthConfig::ApiKey>();
      api_key != nullptr && api_key->add_to == ApiKeyLocation::query) {
    const std::string name = substitute_env_vars(trim(api_key->key), env);
    if (!name.empty()) url.append_query_pair(name, substitute_env_vars(api_key->value, env));
  }
}

}  // namespace

std::string normalize_url(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return {};
  if (starts_with_ignore_ascii_case(t, "http://") || starts_with_ignore_ascii_case(t, "https://")) {
    return std::string(t);
  }
  if (t.front() == ':') return "http://localhost" + std::string(t);
  for (std::string_view prefix : kLocalPrefixes) {
    if (starts_with_ignore_ascii_case(t, prefix)) return "http://" + std::string(t);
  }
  return "https://" + std::string(t);
}

Result<url::Url> build_url_with_params(const ApiRequest& request, EnvRef given) {
  const LookupScope scope(given);
  const EnvRef env = scope.ref();
  const std::string normalized = normalize_url(substitute_env_vars(request.url, env));
  if (normalized.empty()) return fail(std::string(kEmptyUrlError));
  Result<url::Url> parsed = url::Url::parse(normalized);
  if (!parsed) return fail("URL không hợp lệ (" + normalized + "): " + parsed.error());
  append_query_pairs(*parsed, request, env);
  return parsed;
}

}  // namespace tarmel::env
