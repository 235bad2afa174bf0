/*
 * Keeps one process-wide dialog callback in a function-local static. Setting it replaces the
 * callback, and picking runs it, or gives none when none is set.
 */
#include "rpc/pick_openapi_file.hpp"

#include <utility>

namespace tarmel::rpc {
namespace {

OpenApiFilePicker& installed_picker() {
  static OpenApiFilePicker picker;
  return picker;
}

}  // namespace

void set_openapi_file_picker(OpenApiFilePicker picker) {
  installed_picker() = std::move(picker);
}

std::optional<std::filesystem::path> pick_openapi_file() {
  const OpenApiFilePicker& picker = installed_picker();
  if (!picker) return std::nullopt;
  return picker();
}

}  // namespace tarmel::rpc
