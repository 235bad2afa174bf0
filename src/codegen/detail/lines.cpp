/*
 * Trims a request body and parses it as one JSON value, turning any parse error into none.
 */
#include "codegen/detail/lines.hpp"

#include "base/unicode.hpp"
#include "json/parse.hpp"

namespace tarmel::codegen::detail {

std::optional<json::Value> parse_json_body(std::string_view body_text) {
  json::Result<json::Value> parsed = json::parse_str(trim(body_text));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace tarmel::codegen::detail
