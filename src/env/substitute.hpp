#pragma once
// Replacing "{{name}}" placeholders with the values of an environment's variables.

#include <string>
#include <string_view>

#include "env/env_ref.hpp"

namespace tarmel::env {

// One left-to-right pass. A placeholder whose name (the inner text trimmed) finds a variable
// becomes that variable's value as stored; inserted text is never scanned again. Placeholders
// that find nothing, whose inner text holds "{" or a line feed, and an unclosed "{{" stay as
// written. Without an environment the text comes back unchanged. A blank name matches the
// first enabled variable with a blank key, like any other name.
std::string substitute_env_vars(std::string_view text, EnvRef env);

}  // namespace tarmel::env
