#pragma once
// Collection export: the program's own collection file, or a Postman collection (format
// 2.1.0). Pure functions of a copy; the texts carry no final line feed.

#include <string>
#include <string_view>

#include "model/collection.hpp"

namespace tarmel::exporter {

inline constexpr std::string_view kPostmanSchemaUrl =
    "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";

// The collection's data-file form (stored rows only), indented by two spaces.
std::string export_native_collection(const Collection& c);

// The Postman document: declared folders first (in declaration order, empty ones
// included), then each request in its folder, folders created for paths not declared.
std::string export_postman_collection(const Collection& c);

}  // namespace tarmel::exporter
