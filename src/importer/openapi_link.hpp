#pragma once
// The one place where collection import reaches the OpenAPI / Swagger converter.

#include <string_view>

#include "base/result.hpp"
#include "model/collection.hpp"

namespace tarmel::importer {

// The collection that the OpenAPI converter makes of `text` (no source address, no
// environment), or the converter's error text.
Result<Collection> openapi_collection(std::string_view text);

}  // namespace tarmel::importer
