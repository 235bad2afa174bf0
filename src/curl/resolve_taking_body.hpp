#pragma once
// Resolving a request that is about to be written out, without a copy of its body text.

#include "env/env_ref.hpp"
#include "model/request.hpp"

namespace tarmel::curl {

// What env::resolve_request gives for the request, its body text moved over from `request`
// (substituted only when there is an environment and the text holds "{{") rather than copied:
// a body can be many megabytes. `request` keeps everything else and an empty body text.
// `url_built`, when given, is set to whether the URL built (the resolved URL is then its href).
ApiRequest resolve_taking_body(ApiRequest& request, env::EnvRef env, bool* url_built = nullptr);

}  // namespace tarmel::curl
