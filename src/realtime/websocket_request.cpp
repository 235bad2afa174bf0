/*
 * Builds what a WebSocket session needs from an edited request. websocket_connection_url
 * substitutes environment variables into the URL, gives it a ws or wss scheme through
 * normalize_websocket_url, parses it and appends query pairs. Those pairs come from the enabled
 * params rows and any query-placed API key. handshake_headers turns the resolved request's header
 * lines into a list with one entry per name. subprotocol_fault and extension_fault check the
 * server's answer against those sent headers, both splitting comma lists through for_each_listed.
 */
#include "realtime/websocket_request.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "env/auth_headers.hpp"
#include "env/substitute.hpp"
#include "http_client/header_check.hpp"

namespace tarmel::realtime {
namespace {

constexpr std::array<std::string_view, 3> kLocalPrefixes = {"localhost", "127.", "0.0.0.0"};

// Disabled rows and rows whose trimmed key is empty are skipped. The key is substituted after
// trimming, the value as it stands. Params rows come first, then the API key.
std::vector<url::QueryPair> query_pairs(const ApiRequest& request, env::EnvRef env) {
  std::vector<url::QueryPair> pairs;
  for (const KeyValue& row : request.params) {
    const std::string_view key = trim(row.key);
    if (!row.enabled || key.empty()) continue;
    pairs.emplace_back(env::substitute_env_vars(key, env),
                       env::substitute_env_vars(row.value, env));
  }
  // The key is tested before substitution: one that substitutes to nothing still adds a pair.
  if (const auto* api_key = request.auth.get_if<AuthConfig::ApiKey>();
      api_key != nullptr && api_key->add_to == ApiKeyLocation::query &&
      !trim(api_key->key).empty()) {
    pairs.emplace_back(env::substitute_env_vars(trim(api_key->key), env),
                       env::substitute_env_vars(api_key->value, env));
  }
  return pairs;
}

}  // namespace

std::string normalize_websocket_url(std::string_view text) {
  if (text.starts_with("ws://") || text.starts_with("wss://")) return std::string(text);
  if (text.starts_with("http://")) return "ws://" + std::string(text.substr(7));
  if (text.starts_with("https://")) return "wss://" + std::string(text.substr(8));
  if (text.starts_with(":")) return "ws://localhost" + std::string(text);
  for (std::string_view prefix : kLocalPrefixes) {
    if (starts_with_ignore_ascii_case(text, prefix)) return "ws://" + std::string(text);
  }
  // Any other text, e.g. "echo.example.org", is taken as a remote host and gets the secure scheme.
  return "wss://" + std::string(text);
}

Result<url::Url> websocket_connection_url(const ApiRequest& request, env::EnvRef given) {
  // Both the URL and the query pairs are substituted through the scope's reference rather than
  // through `given` directly.
  const env::LookupScope scope(given);
  const env::EnvRef env = scope.ref();
  const std::string substituted = env::substitute_env_vars(request.url, env);
  // Trimming comes after substitution, so a variable that expands to spaces alone still gives the
  // empty-URL error.
  const std::string_view text = trim(substituted);
  if (text.empty()) return fail("WebSocket URL is empty.");
  Result<url::Url> parsed = url::Url::parse(normalize_websocket_url(text));
  if (!parsed.ok()) return fail("Invalid WebSocket URL: " + parsed.error());
  parsed->append_query_pairs(query_pairs(request, env));
  return parsed;
}

std::vector<http_client::WireHeader> handshake_headers(const ApiRequest& resolved) {
  std::vector<http_client::WireHeader> out;
  // Invalid names or values are dropped before the duplicate check, so an invalid later line never
  // overrides a valid earlier one.
  for (env::HeaderLine& line : env::apply_auth_and_headers(resolved).headers) {
    if (!http_client::is_valid_header_name(line.name) ||
        !http_client::is_valid_header_value(line.value))
      continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const http_client::WireHeader& h) {
      return http_client::ascii_iequals(h.name, line.name);
    });
    // A repeat keeps the first entry's position and name spelling but takes the later value: "x-a:
    // 1" then "X-A: 2" gives "x-a: 2".
    if (same != out.end()) {
      same->value = std::move(line.value);
    } else {
      out.push_back({std::move(line.name), std::move(line.value)});
    }
  }
  return out;
}

namespace {

// Calls `each` with every element of a comma-separated list, trimmed; for extensions only
// the name before the first ";" (its parameters follow).
template <class F>
void for_each_listed(std::string_view list, bool names_only, F&& each) {
  // Without a comma, `comma` is npos and substr takes the whole rest, so the last item is handled
  // before the break. An empty list yields one empty item, and "a,,b" yields an empty middle item;
  // neither caller can match an empty item.
  for (;;) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (names_only) item = item.substr(0, item.find(';'));
    each(trim(item));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string> subprotocol_fault(const std::vector<http_client::WireHeader>& sent,
                                             const std::vector<std::string_view>& chosen) {
  // An answer without Sec-WebSocket-Protocol is never a fault.
  if (chosen.empty()) return std::nullopt;
  if (chosen.size() > 1)
    return "WebSocket protocol error: the server chose more than one subprotocol";
  const std::string_view pick = trim(chosen.front());
  bool offered = false;
  for (const http_client::WireHeader& h : sent) {
    // A blank pick matches nothing offered, so it ends in the "not offered" fault with empty
    // quotes.
    if (pick.empty() || !http_client::ascii_iequals(h.name, "Sec-WebSocket-Protocol")) continue;
    // Subprotocols compare case-sensitively, unlike extension names.
    for_each_listed(h.value, false,
                    [&](std::string_view mine) { offered = offered || mine == pick; });
  }
  if (offered) return std::nullopt;
  return "WebSocket protocol error: the server chose the subprotocol \"" + std::string(pick) +
         "\", which was not offered";
}

std::optional<std::string> extension_fault(const std::vector<http_client::WireHeader>& sent,
                                           const std::vector<std::string_view>& chosen) {
  std::optional<std::string> fault;
  for (std::string_view value : chosen) {
    for_each_listed(value, true, [&](std::string_view name) {
      // Only the first unoffered name is reported; once `fault` is set, later names are skipped.
      if (fault || name.empty()) return;
      bool offered = false;
      for (const http_client::WireHeader& h : sent) {
        if (!http_client::ascii_iequals(h.name, "Sec-WebSocket-Extensions")) continue;
        for_each_listed(h.value, true, [&](std::string_view mine) {
          offered = offered || http_client::ascii_iequals(mine, name);
        });
      }
      if (!offered)
        fault = "WebSocket protocol error: the server chose the extension \"" + std::string(name) +
                "\", which was not offered";
    });
  }
  return fault;
}

}  // namespace tarmel::realtime
