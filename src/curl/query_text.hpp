#pragma once
// The query of a request written as readable text: placeholders left as typed.

#include <string>
#include <string_view>

#include "env/env_ref.hpp"
#include "model/request.hpp"

namespace tarmel::curl {

// Form-urlencoding of every byte, except that each placeholder ("{{name}}", as substitution
// reads one) is kept as written so that it stays readable. Everything around a placeholder is
// encoded, so that a "&", "=", "+" or "%" beside one reads back as itself.
std::string percent_encode_keep_vars(std::string_view text);

// The query pieces of the enabled parameter rows whose key or value is not blank (the
// trimmed key, and "=" with the value when that is not empty) and of a query API key (always
// with "="), texts substituted with the environment, joined by "&"; empty when there are none.
std::string readable_query(const ApiRequest& request, env::EnvRef env);

}  // namespace tarmel::curl
