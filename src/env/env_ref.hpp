#pragma once
// The optional environment that substitution and the scans read, and the variable lookup
// they share.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/collection.hpp"

namespace tarmel::env {

// One environment's variables by name: each trimmed key gives the first enabled variable
// that carries it, in list order. Made at the first lookup, so that P lookups over V
// variables cost P + V whatever the names (keys are hashed under the process's key, in one
// flat array). It points into the environment, which must not change while the table lives.
class VariableTable {
 public:
  explicit VariableTable(const Environment& env) : env_(env) {}
  VariableTable(const VariableTable&) = delete;
  VariableTable& operator=(const VariableTable&) = delete;

  const Environment& environment() const { return env_; }
  // nullptr when no enabled variable's trimmed key equals `name` byte for byte.
  const EnvVar* find(std::string_view name) const;

 private:
  void make() const;

  const Environment& env_;
  // Open addressing over a power-of-two array: the hash's upper half and the variable's
  // position + 1 in each slot, 0 for an empty one. Made at the first lookup.
  mutable std::optional<std::vector<std::uint64_t>> slots_;
};

// A borrowed, possibly absent environment, with the table its lookups go through when one
// was made for it. Built implicitly from an Environment, an optional Environment (the
// active one), a pointer, a table or std::nullopt; it only lives for the call it is passed to.
class EnvRef {
 public:
  EnvRef() = default;
  EnvRef(std::nullopt_t) {}                       // NOLINT(implicit)
  EnvRef(const Environment& env) : env_(&env) {}  // NOLINT(implicit)
  EnvRef(const Environment* env) : env_(env) {}   // NOLINT(implicit)
  EnvRef(const std::optional<Environment>& env) : env_(env ? &*env : nullptr) {}  // NOLINT
  EnvRef(const VariableTable& table)                                              // NOLINT
      : env_(&table.environment()), table_(&table) {}

  explicit operator bool() const { return env_ != nullptr; }
  const Environment* get() const { return env_; }
  const VariableTable* table() const { return table_; }

 private:
  const Environment* env_ = nullptr;
  const VariableTable* table_ = nullptr;
};

// The reference an operation making many lookups passes on: the given one when it carries a
// table, else the same environment with a table of its own (made at its first lookup).
class LookupScope {
 public:
  explicit LookupScope(EnvRef env) : given_(env) {
    if (env && !env.table()) own_.emplace(*env.get());
  }
  EnvRef ref() const { return own_ ? EnvRef(*own_) : given_; }

 private:
  EnvRef given_;
  std::optional<VariableTable> own_;
};

// The first enabled variable, in list order, whose trimmed key equals `name` byte for byte;
// nullptr when there is none (or no environment).
const EnvVar* lookup_variable(EnvRef env, std::string_view name);

}  // namespace tarmel::env
