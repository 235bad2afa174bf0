/*
 * Implements variable lookup and placeholder substitution. VariableTable::make fills an
 * open-addressing table once, keyed by the keyed hash of each enabled variable's trimmed key, and
 * find probes it. lookup_variable uses that table when the reference carries one, and a linear
 * scan otherwise. substitute_env_vars opens a LookupScope, so one text's placeholders share a
 * table.
 */
#include "env/substitute.hpp"

#include "base/keyed_hash.hpp"
#include "base/unicode.hpp"
#include "env/detail/placeholder.hpp"

namespace tarmel::env {

namespace {

// Slots hold the hash's upper 32 bits as a tag and position + 1 in the lower 32 bits; the tag
// saves a key comparison on most mismatches.
constexpr std::uint64_t kTagMask = ~std::uint64_t{0xFFFFFFFFu};

std::uint64_t tag_of(std::uint64_t hash) {
  return hash & kTagMask;
}

}  // namespace

void VariableTable::make() const {
  const std::vector<EnvVar>& vars = env_.variables;
  std::size_t size = 16;
  while (size < 2 * vars.size()) size *= 2;
  std::vector<std::uint64_t>& slots = slots_.emplace(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < vars.size(); ++i) {
    if (!vars[i].enabled) continue;
    const std::string_view key = trim(vars[i].key);
    const std::uint64_t h = keyed_hash(key);
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = slots[at];
      if (slot == 0) {
        slots[at] = tag_of(h) | (i + 1);
        break;
      }
      // The first enabled variable of a key stays: a later one never replaces it.
      if (tag_of(slot) == tag_of(h) && trim(vars[(slot & ~kTagMask) - 1].key) == key) break;
    }
  }
}

const EnvVar* VariableTable::find(std::string_view name) const {
  if (!slots_) make();
  const std::vector<std::uint64_t>& slots = *slots_;
  const std::size_t mask = slots.size() - 1;
  const std::uint64_t h = keyed_hash(name);
  for (std::size_t at = h & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots[at];
    if (slot == 0) return nullptr;
    const EnvVar& var = env_.variables[(slot & ~kTagMask) - 1];
    // The loop ends because the table always keeps an empty slot.
    if (tag_of(slot) == tag_of(h) && trim(var.key) == name) return &var;
  }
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
