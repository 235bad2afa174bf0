#pragma once

#include <string_view>

#include "base/result.hpp"
#include "url/url.hpp"

namespace tarmel::url::detail {

// The URL parser, relative to `base` when it is not null.
Result<Url> parse_url(std::string_view input, const Url* base);

}  // namespace tarmel::url::detail
