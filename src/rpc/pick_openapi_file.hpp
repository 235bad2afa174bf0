#pragma once
// The open dialog for an OpenAPI or Swagger document.

#include <filesystem>
#include <functional>
#include <optional>

namespace tarmel::rpc {

// Shows a native open dialog with one filter, "OpenAPI / Swagger (JSON, YAML)" (json, yaml,
// yml), and blocks until it closes: the chosen path, or none when the dialog was closed
// without a choice or could not be shown. Called on the blocking pool.
using OpenApiFilePicker = std::function<std::optional<std::filesystem::path>()>;

// Installs the dialog; done once at start-up, before the server runs. Until one is installed
// (headless, or no window) there is no dialog to show and every pick gives none.
void set_openapi_file_picker(OpenApiFilePicker picker);

// Runs the installed dialog.
std::optional<std::filesystem::path> pick_openapi_file();

}  // namespace tarmel::rpc
