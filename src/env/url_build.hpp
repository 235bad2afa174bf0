#pragma once
// Completing the address a user typed and building the full URL of a request.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "env/env_ref.hpp"
#include "model/request.hpp"
#include "url/url.hpp"

namespace tarmel::env {

inline constexpr std::string_view kEmptyUrlError = "URL trống — vui lòng nhập địa chỉ API.";

// Trims the text and gives it a scheme: empty stays empty; "http://" and "https://" (any
// letter case) are kept as they are; ":3000/x" becomes "http://localhost:3000/x"; local
// addresses (localhost, 127., 0.0.0.0, [::1], 192.168., 10., any letter case) get "http://";
// everything else gets "https://".
std::string normalize_url(std::string_view text);

// The request's URL substituted, normalised and parsed, with the query pairs of its active
// params rows and of a query-placed API key appended (form-urlencoded, after any query already
// in the URL, before its fragment). Failures: "URL trống — vui lòng nhập địa chỉ API." and
// "URL không hợp lệ ({normalised text}): {parser's text}".
Result<url::Url> build_url_with_params(const ApiRequest& request, EnvRef env);

}  // namespace tarmel::env
