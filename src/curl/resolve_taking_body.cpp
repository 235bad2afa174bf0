/*
 * Moves the body text out before resolving, so env::resolve_request copies an empty body. The text
 * is then put into the result, substituted only when needed.
 */
#include "curl/resolve_taking_body.hpp"

#include "env/resolve.hpp"
#include "env/substitute.hpp"

namespace tarmel::curl {

ApiRequest resolve_taking_body(ApiRequest& request, env::EnvRef given, bool* url_built) {
  const env::LookupScope scope(given);
  const env::EnvRef env = scope.ref();
  std::string raw = std::move(request.body.raw);
  // A moved-from string is valid but unspecified; clearing it makes the caller's body empty for
  // certain.
  request.body.raw.clear();
  ApiRequest resolved = env::resolve_request(request, env, url_built);
  if (env && raw.find("{{") != std::string::npos) {
    resolved.body.raw = env::substitute_env_vars(raw, env);
  } else {
    resolved.body.raw = std::move(raw);
  }
  return resolved;
}

}  // namespace tarmel::curl
