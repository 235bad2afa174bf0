#include "env/substitute.hpp"

#include "base/unicode.hpp"
#include "env/detail/placeholder.hpp"

namespace tarmel::env {

const EnvVar* VariableTable::find(std::string_view name) const {
  if (!by_key_) {
    by_key_.emplace();
    by_key_->reserve(env_.variables.size());
    // The first enabled variable of a key stays: a later one never replaces it.
    for (const EnvVar& var : env_.variables) {
      if (var.enabled) by_key_->try_emplace(trim(var.key), &var);
    }
  }
  const auto it = by_key_->find(name);
  return it == by_key_->end() ? nullptr : it->second;
}

const EnvVar* lookup_variable(EnvRef env, std::string_view name) {
  if (!env) return nullptr;
  if (env.table()) return env.table()->find(name);
  for (const EnvVar& var : env.get()->variables) {
    if (var.enabled && trim(var.key) == name) return &var;
  }
  return nullptr;
}

std::string substitute_env_vars(std::string_view text, EnvRef env) {
  if (!env || text.find("{{") == std::string_view::npos) return std::string(text);
  const LookupScope scope(env);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (auto ph = detail::next_placeholder(text, pos)) {
    out.append(text.substr(pos, ph->open - pos));
    const EnvVar* var = detail::holds_brace_or_line_feed(ph->inner)
                            ? nullptr
                            : lookup_variable(scope.ref(), trim(ph->inner));
    if (var != nullptr) {
      out.append(var->value);
    } else {
      out.append(text.substr(ph->open, ph->end - ph->open));
    }
    pos = ph->end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tarmel::env
