#include "importer/openapi_link.hpp"

#include "openapi/import_openapi.hpp"

namespace tarmel::importer {

// A collection file that turns out to be an OpenAPI or Swagger document goes through the
// OpenAPI converter; its environment is not kept (the collection import makes none).
Result<Collection> openapi_collection(std::string_view text) {
  auto imported = openapi::import_openapi(text, std::nullopt, false);
  if (!imported.ok()) return fail(imported.error());
  return std::move(imported.value().collection);
}

}  // namespace tarmel::importer
