#pragma once
// Environment import: a Postman environment document or dotenv text becomes one new
// environment with a fresh id, its variables ending with the blank row. Pure.

#include <string_view>

#include "base/result.hpp"
#include "model/collection.hpp"

namespace tarmel::importer {

inline constexpr std::string_view kNoDotenvPairs = "Không tìm thấy cặp KEY=VALUE nào hợp lệ.";
inline constexpr std::string_view kDefaultDotenvName = "Imported .env";

// `default_name` names the environment when the document does not (Postman) or always
// (dotenv, trimmed; "Imported .env" when blank).
Result<Environment> import_environment(std::string_view text, std::string_view default_name);

// Key words that make a dotenv variable secret, looked for inside the ASCII-lower-cased key.
bool is_secret_key(std::string_view key);

}  // namespace tarmel::importer
