/*
 * Produces the wire form of a request by substituting environment variables into its text fields.
 * resolve_request opens one LookupScope. The URL build, the row lists and the auth then share a
 * single variable table, made at the first lookup, instead of scanning the variable list for each
 * placeholder.
 */
#include "env/resolve.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include "base/unicode.hpp"
#include "env/substitute.hpp"
#include "env/url_build.hpp"

namespace tarmel::env {
namespace {

template <class Row>
std::vector<Row> resolve_rows(const std::vector<Row>& rows, EnvRef env) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Row& row : rows) {
    const std::string_view key = trim(row.key);
    // Disabled rows and rows whose trimmed key is blank are dropped before substitution, so a key
    // that turns blank only after substitution is still kept.
    if (!row.enabled || key.empty()) continue;
    Row resolved;
    resolved.enabled = true;
    resolved.key = substitute_env_vars(key, env);
    resolved.value = substitute_env_vars(row.value, env);
    // Only form fields carry is_file; the new row's other fields keep their defaults.
    if constexpr (std::is_same_v<Row, FormField>) resolved.is_file = row.is_file;
    out.push_back(std::move(resolved));
  }
  return out;
}

AuthConfig resolve_auth(const AuthConfig& auth, EnvRef env) {
  return std::visit(
      [&](const auto& a) -> AuthConfig {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AuthConfig::Bearer>) {
          return AuthConfig::Bearer{substitute_env_vars(a.token, env)};
        } else if constexpr (std::is_same_v<T, AuthConfig::Basic>) {
          return AuthConfig::Basic{substitute_env_vars(a.username, env),
                                   substitute_env_vars(a.password, env)};
        } else if constexpr (std::is_same_v<T, AuthConfig::ApiKey>) {
          return AuthConfig::ApiKey{substitute_env_vars(a.key, env),
                                    substitute_env_vars(a.value, env), a.add_to};
        } else {
          // Any other variant resolves to no authorisation.
          return AuthConfig::None{};
        }
      },
      auth.variant);
}

}  // namespace

ApiRequest resolve_request(const ApiRequest& request, EnvRef given, bool* url_built) {
  const LookupScope scope(given);
  const EnvRef env = scope.ref();
  ApiRequest out;
  out.id = request.id;
  out.name = request.name;
  out.folder_path = request.folder_path;
  out.method = request.method;
  Result<url::Url> built = build_url_with_params(request, env);
  // Recorded before the fallback below, so the caller can tell a built URL from the normalised
  // text.
  if (url_built != nullptr) *url_built = built.ok();
  if (built) {
    out.url = built->href();
  } else {
    out.url = normalize_url(substitute_env_vars(request.url, env));
  }
  out.headers = resolve_rows(request.headers, env);
  out.auth = resolve_auth(request.auth, env);
  out.body.body_type = request.body.body_type;
  out.body.raw = substitute_env_vars(request.body.raw, env);
  out.body.url_encoded = resolve_rows(request.body.url_encoded, env);
  out.body.multipart = resolve_rows(request.body.multipart, env);
  out.extractors = request.extractors;
  out.on_401_refresh_request_id = request.on_401_refresh_request_id;
  return out;
}

}  // namespace tarmel::env
