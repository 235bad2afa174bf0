#pragma once
// OpenAPI 3.x and Swagger 2.0 documents (JSON or YAML text) turned into a new collection with
// one request per operation and, when asked, an environment holding the base address and the
// credential variables the requests refer to. A pure converter: no file, network or state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "model/collection.hpp"

namespace tarmel::openapi {

struct OpenApiImport {
  Collection collection;                   // fresh ids, no file stem, rows in editing form
  std::optional<Environment> environment;  // present exactly when use_env_var was set
  // Operations some of whose samples were cut at the import's budget (0 for any document
  // whose samples fit).
  std::size_t operations_cut = 0;
};

// The error texts.
inline constexpr std::string_view kEmptyDocument = "Nội dung OpenAPI / Swagger trống.";
inline constexpr std::string_view kUnreadableDocument =
    "Không đọc được định dạng JSON hoặc YAML của OpenAPI: ";  // + the YAML reader's text
inline constexpr std::string_view kNotOpenApi =
    "Tài liệu không phải chuẩn OpenAPI 3.x hoặc Swagger 2.0 (thiếu trường `openapi`/`swagger` "
    "hoặc `paths`).";
inline constexpr std::string_view kBadPaths = "Trường `paths` trong OpenAPI không hợp lệ.";
inline constexpr std::string_view kNoEndpoint =
    "Không tìm thấy HTTP endpoint nào trong tài liệu OpenAPI / Swagger.";

// The collection name when the document has no usable title.
inline constexpr std::string_view kDefaultCollectionName = "Imported OpenAPI";
// The base address when the document names none and no source address gives an origin
// (a host on a domain reserved for documentation).
inline constexpr std::string_view kPlaceholderBaseUrl = "https://api.example.com";

// At most this many bytes of text come from samples built from schemas and from examples
// reached through references in one import: once the texts made so far pass it, every
// further such sample or example is cut as one sample is cut past its own budget (`{}` or
// ""), so that a schema whose references fan out, used by thousands of operations, cannot
// turn a small document into hundreds of megabytes. An example written out in the operation
// itself is already in the document: it is neither counted nor cut.
inline constexpr std::size_t kImportSampleTextBudget = std::size_t{8} << 20;

// `source_address`: the address the document was fetched from, as the user typed it (it
// supplies the origin for servers given as a path only); none for pasted text or a file.
Result<OpenApiImport> import_openapi(std::string_view text,
                                     std::optional<std::string_view> source_address,
                                     bool use_env_var);

// "http://localhost:8000": the origin of a server given as a path when no source address is known.
std::string openapi_default_base_url();

// The text cut at every "/", pieces trimmed, blank pieces dropped.
std::vector<std::string> split_slash_segments(std::string_view text);

}  // namespace tarmel::openapi
