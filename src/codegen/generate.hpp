#pragma once
// Code snippets of a request in six forms, chosen by a language key.

#include <string_view>

#include "base/result.hpp"
#include "env/env_ref.hpp"
#include "model/request.hpp"

namespace tarmel::codegen {

inline constexpr std::string_view kUnsupportedLanguageError = "Ngôn ngữ chưa hỗ trợ: {}";

// Keys (ASCII case ignored, not trimmed): curl, axios, fetch, dart, go, python. The
// environment is used only when `resolve` is true. Any other key gives the error text with the
// lower-cased key and nothing is generated; the cURL form fails as the export does.
// The request is taken by value: a caller that moves it in spares a copy of its body.
Result<std::string> generate_snippet(std::string_view lang, ApiRequest request, env::EnvRef env,
                                     bool resolve);

}  // namespace tarmel::codegen
