#pragma once
// The open dialog for an OpenAPI or Swagger document.

#include <filesystem>
#include <optional>

namespace tarmel::rpc {

// Shows a native open dialog with one filter, "OpenAPI / Swagger (JSON, YAML)" (json, yaml,
// yml), and blocks until it closes; run it on the blocking pool. Gives the chosen path, or
// none when the dialog was closed without a choice or could not be shown. Without a window
// (headless) there is no dialog to show, so it gives none.
std::optional<std::filesystem::path> pick_openapi_file();

}  // namespace tarmel::rpc
