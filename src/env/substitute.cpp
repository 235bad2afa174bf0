#include "env/substitute.hpp"

#include "base/unicode.hpp"
#include "env/detail/placeholder.hpp"

namespace tarmel::env {

const EnvVar* lookup_variable(EnvRef env, std::string_view name) {
  if (!env) return nullptr;
  for (const EnvVar& var : env.get()->variables) {
    if (var.enabled && trim(var.key) == name) return &var;
  }
  return nullptr;
}

std::string substitute_env_vars(std::string_view text, EnvRef env) {
  if (!env || text.find("{{") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (auto ph = detail::next_placeholder(text, pos)) {
    out.append(text.substr(pos, ph->open - pos));
    const EnvVar* var = detail::holds_brace_or_line_feed(ph->inner)
                            ? nullptr
                            : lookup_variable(env, trim(ph->inner));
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
