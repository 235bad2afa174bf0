#include "importer/openapi_link.hpp"

namespace tarmel::importer {

// The OpenAPI converter is not part of this build yet: every document is refused with the
// converter's own wording for a document that yields no request.
Result<Collection> openapi_collection(std::string_view) {
  return fail("Không tìm thấy HTTP endpoint nào trong tài liệu OpenAPI / Swagger.");
}

}  // namespace tarmel::importer
