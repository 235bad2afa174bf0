/*
 * Scans request texts for placeholders the environment cannot fill. scan_names applies the
 * substitution grammar, filters out blank or brace-holding names and hands each remaining name to
 * a visitor. has_unresolved_vars stops at the first hit, while scan_unresolved_vars collects every
 * miss. The request-level functions open one LookupScope and pass its reference down, so nested
 * calls reuse that table.
 */
#include "env/unresolved.hpp"

#include <type_traits>
#include <variant>

#include "base/unicode.hpp"
#include "env/detail/placeholder.hpp"

namespace tarmel::env {
namespace {

// Calls `visit(name)` with each placeholder name the scans consider, left to right, until it
// returns true. True when a visit did.
template <class Visit>
bool scan_names(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (auto ph = detail::next_placeholder(text, pos)) {
    // The position moves past the closing braces before filtering, so a skipped placeholder's text
    // is never rescanned; an unclosed "{{" ends the loop.
    pos = ph->end;
    const std::string_view name = trim(ph->inner);
    if (name.empty() || detail::holds_brace_or_line_feed(name)) continue;
    if (visit(name)) return true;
  }
  return false;
}

// A row takes part in the scans while enabled and not wholly blank.
template <class Row>
bool row_is_scanned(const Row& row) {
  // A row with a blank key but a non-blank value is still scanned, unlike in resolution, where
  // such a row is dropped.
  return row.enabled && (!is_blank(row.key) || !is_blank(row.value));
}

// The authorisation's texts in their scanning order.
std::vector<std::string_view> auth_texts(const AuthConfig& auth) {
  return std::visit(
      [](const auto& a) -> std::vector<std::string_view> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AuthConfig::Bearer>) {
          return {a.token};
        } else if constexpr (std::is_same_v<T, AuthConfig::Basic>) {
          return {a.username, a.password};
        } else if constexpr (std::is_same_v<T, AuthConfig::ApiKey>) {
          return {a.key, a.value};
        } else {
          return {};
        }
      },
      auth.variant);
}

template <class Row>
void scan_rows(const std::vector<Row>& rows, EnvRef env, std::set<std::string>& names) {
  for (const Row& row : rows) {
    if (!row_is_scanned(row)) continue;
    scan_unresolved_vars(row.key, env, names);
    scan_unresolved_vars(row.value, env, names);
  }
}

bool rows_have_unresolved(const std::vector<KeyValue>& rows, EnvRef env) {
  for (const KeyValue& row : rows) {
    if (!row_is_scanned(row)) continue;
    if (has_unresolved_vars(row.key, env) || has_unresolved_vars(row.value, env)) return true;
  }
  return false;
}

}  // namespace

bool has_unresolved_vars(std::string_view text, EnvRef given) {
  const LookupScope scope(given);
  const EnvRef env = scope.ref();
  return scan_names(text, [&](std::string_view name) {
    // Without an environment every name counts as unresolved, so the first name found returns
    // true.
    if (!env) return true;
    const EnvVar* var = lookup_variable(env, name);
    // A blank value counts as unresolved here but as resolved in scan_unresolved_vars.
    return var == nullptr || is_blank(var->value);
  });
}

void scan_unresolved_vars(std::string_view text, EnvRef given, std::set<std::string>& names) {
  const LookupScope scope(given);
  const EnvRef env = scope.ref();
  scan_names(text, [&](std::string_view name) {
    if (!env || lookup_variable(env, name) == nullptr) names.emplace(name);
    // Returning false keeps scanning, so every missing name is collected.
    return false;
  });
}

std::vector<std::string> collect_unresolved_vars(const ApiRequest& request, EnvRef given) {
  const LookupScope scope(given);
  const EnvRef env = scope.ref();
  std::set<std::string> names;
  scan_unresolved_vars(request.url, env, names);
  scan_rows(request.params, env, names);
  scan_rows(request.headers, env, names);
  for (std::string_view text : auth_texts(request.auth)) scan_unresolved_vars(text, env, names);
  scan_unresolved_vars(request.body.raw, env, names);
  scan_rows(request.body.url_encoded, env, names);
  scan_rows(request.body.multipart, env, names);
  // The set gives the ascending, repeat-free order.
  return {names.begin(), names.end()};
}

bool request_has_unresolved_vars(const ApiRequest& request, EnvRef given) {
  const LookupScope scope(given);
  const EnvRef env = scope.ref();
  // The URL and raw body are tested before the rows; each branch returns at the first hit.
  if (has_unresolved_vars(request.url, env) || has_unresolved_vars(request.body.raw, env)) {
    return true;
  }
  if (rows_have_unresolved(request.params, env) || rows_have_unresolved(request.headers, env)) {
    return true;
  }
  for (std::string_view text : auth_texts(request.auth)) {
    if (has_unresolved_vars(text, env)) return true;
  }
  return false;
}

}  // namespace tarmel::env
