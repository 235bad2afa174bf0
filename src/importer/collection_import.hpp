#pragma once
// Collection import: one pasted or picked text becomes one new collection. Accepted, in this
// order: an OpenAPI / Swagger document (JSON, or YAML when the text is not JSON), the
// program's own collection file, and a Postman collection (format 2.0 or 2.1). Pure: no
// input or output, no state. Every id is fresh; rows end with their blank row.

#include <string_view>

#include "base/result.hpp"
#include "model/collection.hpp"

namespace tarmel::importer {

// Followed by the JSON reader's description of the fault.
inline constexpr std::string_view kInvalidJsonPrefix = "File JSON không hợp lệ: ";
inline constexpr std::string_view kNoPostmanInfo =
    "Không tìm thấy trường `info` của Postman Collection.";
inline constexpr std::string_view kNoPostmanItems =
    "Không tìm thấy danh sách `item` trong Postman Collection.";
inline constexpr std::string_view kNoRequests = "Collection không chứa HTTP request nào.";
inline constexpr std::string_view kDefaultPostmanName = "Imported Postman Collection";

Result<Collection> import_collection(std::string_view text);

// The own collection file read from `text` (already known to be one JSON object holding
// `requests` and `name`): fresh ids, blank rows added, and refresh links that name a request
// of the same file pointed at that request's new id. Failure when the record reader refuses.
Result<Collection> import_native_collection(std::string_view text);

}  // namespace tarmel::importer
