#pragma once
// JSON value forms of a captured response and of the extracted-variable previews. These
// records are only written.

#include <functional>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "model/response.hpp"

namespace tarmel {

// The thirteen members in order, "timing" nested; timings that are not finite are null.
// Fails with "number out of range" only when duration_ms does not fit in 64 bits.
json::Result<json::Value> response_to_json(const ResponseRecord& response);
// The same members written straight as compact text (no tree: bodies can be large).
void write_response_compact(json::CompactWriter& w, const ResponseRecord& response);
// The same with the values of "body_raw" and "body_pretty" written by `body_text` (called
// right after each key, with false for body_raw and true for body_pretty).
void write_response_compact(json::CompactWriter& w, const ResponseRecord& response,
                            const std::function<void(bool pretty)>& body_text);

// An array of {variable, value_preview, secret} objects in list order.
json::Value var_preview_to_json(const std::vector<ExtractedVar>& previews);

}  // namespace tarmel
