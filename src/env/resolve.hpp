#pragma once
// A request as edited turned into the form that goes on the wire.

#include "env/env_ref.hpp"
#include "model/request.hpp"

namespace tarmel::env {

// A copy of the request with:
// - `url`: the serialised result of build_url_with_params, or when that fails the
//   normalised substituted URL text (the failure is the caller's to report);
// - `params` empty (their pairs are in the URL);
// - `headers`, `body.url_encoded` and `body.multipart` reduced to their active rows (enabled,
//   key not blank), each rebuilt enabled with the trimmed key substituted, the value
//   substituted and an empty description (multipart rows keep `is_file`);
// - the authorisation's texts and `body.raw` substituted (not trimmed);
// - everything else copied unchanged. Never fails.
// `url_built`, when given, is set to whether build_url_with_params succeeded.
ApiRequest resolve_request(const ApiRequest& request, EnvRef env, bool* url_built = nullptr);

}  // namespace tarmel::env
