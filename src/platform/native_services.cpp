/*
 * Builds the dialog specifications for the six dialogs and gives each a fixed name. It also
 * supplies the windowless implementation of the services and picks the scripted test services when
 * TARMEL_TEST_DIALOGS is set.
 */
#include "platform/native_services.hpp"

#include <cstdlib>

namespace tarmel::platform {

DialogSpec pick_openapi_file_spec() {
  return {DialogId::pick_openapi_file, false,
          FileFilter{"OpenAPI / Swagger (JSON, YAML)", {"json", "yaml", "yml"}}, ""};
}

DialogSpec save_collection_file_spec(std::string suggested_name) {
  return {DialogId::save_collection_file, true, FileFilter{"JSON", {"json"}},
          std::move(suggested_name)};
}

DialogSpec save_env_file_spec(std::string suggested_name, bool dotenv) {
  DialogSpec spec{DialogId::save_env_file, true, std::nullopt, std::move(suggested_name)};
  // A dotenv file gets no filter, so any name is kept as typed; otherwise the JSON filter also
  // gives a typed name a ".json" default in the GTK dialog.
  if (!dotenv) spec.filter = FileFilter{"JSON", {"json"}};
  return spec;
}

DialogSpec pick_any_file_spec() {
  return {DialogId::pick_any_file, false, std::nullopt, ""};
}

DialogSpec pick_collection_file_spec() {
  return {DialogId::pick_collection_file, false, FileFilter{"JSON Collection", {"json"}}, ""};
}

DialogSpec pick_env_file_spec() {
  return {DialogId::pick_env_file, false, std::nullopt, ""};
}

std::string_view dialog_name(DialogId id) {
  switch (id) {
    case DialogId::pick_openapi_file:
      return "pick_openapi_file";
    case DialogId::save_collection_file:
      return "save_collection_file_dialog";
    case DialogId::save_env_file:
      return "save_env_file_dialog";
    case DialogId::pick_any_file:
      return "pick_any_file";
    case DialogId::pick_collection_file:
      return "pick_collection_file";
    case DialogId::pick_env_file:
      return "pick_env_file";
  }
  // Reached only for a value outside the listed enumerators.
  return "dialog";
}

namespace {

// Answers at once with fixed texts, so no caller ever waits.
class HeadlessServices final : public NativeServices {
 public:
  bool has_window() const override { return false; }
  Result<std::string> clipboard_read_text() override {
    return fail(std::string(kNoWindowClipboard));
  }
  std::optional<std::string> clipboard_write_text(std::string_view) override {
    return std::string(kNoWindowClipboard);
  }
  DialogOutcome run_dialog(const DialogSpec&) override {
    return {std::nullopt, std::string(kNoWindowDialogs)};
  }
};

}  // namespace

std::shared_ptr<NativeServices> make_headless_services() {
  return std::make_shared<HeadlessServices>();
}

std::shared_ptr<NativeServices> make_scripted_services_from_env() {
  const char* file = std::getenv(kTestDialogsVariable);
  // An empty value is treated like an unset one.
  if (!file || !*file) return nullptr;
  return make_scripted_services(file);
}

}  // namespace tarmel::platform
