#pragma once
// The optional environment that substitution and the scans read, and the variable lookup
// they share.

#include <optional>
#include <string_view>

#include "model/collection.hpp"

namespace tarmel::env {

// A borrowed, possibly absent environment. Built implicitly from an Environment, an
// optional Environment (the active one), a pointer or std::nullopt; it only lives for the
// call it is passed to.
class EnvRef {
 public:
  EnvRef() = default;
  EnvRef(std::nullopt_t) {}                       // NOLINT(implicit)
  EnvRef(const Environment& env) : env_(&env) {}  // NOLINT(implicit)
  EnvRef(const Environment* env) : env_(env) {}   // NOLINT(implicit)
  EnvRef(const std::optional<Environment>& env) : env_(env ? &*env : nullptr) {}  // NOLINT

  explicit operator bool() const { return env_ != nullptr; }
  const Environment* get() const { return env_; }

 private:
  const Environment* env_ = nullptr;
};

// The first enabled variable, in list order, whose trimmed key equals `name` byte for byte;
// nullptr when there is none (or no environment).
const EnvVar* lookup_variable(EnvRef env, std::string_view name);

}  // namespace tarmel::env
