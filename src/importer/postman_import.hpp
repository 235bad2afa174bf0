#pragma once
// Reading a Postman collection (format 2.0 or 2.1) out of its parsed JSON. Only the item
// tree, names, methods, URLs with their query rows, headers, bodies and authorisation are
// read; everything else (variables, scripts, examples, descriptions of items) is ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "model/collection.hpp"
#include "model/import_budget.hpp"
#include "model/request.hpp"

namespace tarmel::importer {

// Walks one `item` array: folders are added to `folders` (parent before child, each path
// once) and requests to `requests`, in document order. Each is counted against `budget`;
// the walk stops once it is spent.
void import_postman_collection(const json::Array& items, const FolderPath& parent,
                               const AuthConfig& inherited, std::vector<FolderPath>& folders,
                               std::vector<ApiRequest>& requests, ImportBudget& budget);

// One request of an item; `request` is the item's `request` value. Never fails.
ApiRequest postman_item_to_request(std::string_view name, const FolderPath& folder,
                                   const AuthConfig& inherited, const json::Value& request);

// A Postman auth object as our authorisation; none when its type is not one of bearer,
// basic, apikey, noauth.
std::optional<AuthConfig> postman_auth_to_auth(const json::Value& auth);

// The text `value` of the first element of a Postman parameter list whose `key` is `wanted`;
// none when no element matches or the first match has no text. A list written as one object
// (format 2.0) gives the text of its member `wanted`.
std::optional<std::string> postman_kv_lookup(const json::Value* list, std::string_view wanted);

// The method for a text: trimmed, ASCII upper case, one of the nine known names; else none.
std::optional<HttpMethod> normalize_method(std::string_view text);

}  // namespace tarmel::importer
