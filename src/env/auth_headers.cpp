/*
 * Builds the outgoing header list for a resolved request. The request's own rows are copied first,
 * none marked sensitive. Then at most one authorisation line follows, from whichever auth variant
 * is set. Bearer and Basic lines are flagged sensitive; an API key header keeps its own name and
 * is not flagged.
 */
#include "env/auth_headers.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace tarmel::env {

AppliedHeaders apply_auth_and_headers(const ApiRequest& resolved) {
  AppliedHeaders out;
  // One extra slot for the single authorisation line at most.
  out.headers.reserve(resolved.headers.size() + 1);
  for (const KeyValue& row : resolved.headers) {
    if (eq_ignore_ascii_case(row.key, "content-type")) out.has_content_type = true;
    out.headers.push_back({row.key, row.value, false});
  }
  const AuthConfig& auth = resolved.auth;
  if (const auto* bearer = auth.get_if<AuthConfig::Bearer>()) {
    const std::string_view token = trim(bearer->token);
    if (!token.empty())
      out.headers.push_back({"Authorization", "Bearer " + std::string(token), true});
  } else if (const auto* basic = auth.get_if<AuthConfig::Basic>()) {
    // An empty username with a password still adds the line, e.g. password "x" encodes ":x".
    if (!basic->username.empty() || !basic->password.empty()) {
      out.headers.push_back({"Authorization",
                             "Basic " + base64_encode(basic->username + ":" + basic->password),
                             true});
    }
  } else if (const auto* api_key = auth.get_if<AuthConfig::ApiKey>()) {
    const std::string_view key = trim(api_key->key);
    if (api_key->add_to == ApiKeyLocation::header && !key.empty()) {
      out.headers.push_back({std::string(key), api_key->value, false});
    }
  }
  return out;
}

}  // namespace tarmel::env
