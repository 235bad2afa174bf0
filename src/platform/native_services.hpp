#pragma once
// What the page asks of the desktop through the back end: clipboard text and the six file
// dialogs. Three implementations: GTK (the window runs), headless (no window: everything
// fails at once with a clear text, nothing waits), and scripted (tests: dialog answers read
// from a file, clipboard kept in memory).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarmel::platform {

// A named file type: the dialog lists only files with one of the extensions (no dot,
// matched ignoring ASCII case) while it is chosen.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

enum class DialogId {
  pick_openapi_file,
  save_collection_file,
  save_env_file,
  pick_any_file,
  pick_collection_file,
  pick_env_file,
};

// One dialog as shown: no title, no starting folder, no owner window; only the filter and,
// for a save dialog, the suggested file name.
struct DialogSpec {
  DialogId id = DialogId::pick_any_file;
  bool save = false;
  std::optional<FileFilter> filter;
  std::string suggested_name;
};

DialogSpec pick_openapi_file_spec();
DialogSpec save_collection_file_spec(std::string suggested_name);
DialogSpec save_env_file_spec(std::string suggested_name, bool dotenv);
DialogSpec pick_any_file_spec();
DialogSpec pick_collection_file_spec();
DialogSpec pick_env_file_spec();

std::string_view dialog_name(DialogId id);

// What a dialog gave: the chosen path, or none when it was closed without a choice. A
// dialog that cannot be shown at all (no window) says why in `unavailable`.
struct DialogOutcome {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> unavailable;
};

inline constexpr std::string_view kNoWindowDialogs =
    "File dialogs need the Tarmel window; this instance runs without one (--headless).";
inline constexpr std::string_view kNoWindowClipboard =
    "The system clipboard needs the Tarmel window; this instance runs without one (--headless).";

class NativeServices {
 public:
  virtual ~NativeServices() = default;

  // False when there is no window: every operation then fails at once.
  virtual bool has_window() const = 0;
  // The clipboard's text, or why there is none. May wait briefly: not on a runtime worker.
  virtual Result<std::string> clipboard_read_text() = 0;
  // None when the text was placed, else why not. May wait briefly: not on a runtime worker.
  virtual std::optional<std::string> clipboard_write_text(std::string_view text) = 0;
  // Shows the dialog and waits until it is closed (no time limit): blocking pool only.
  // Throws when the dialog could not be run to its end.
  virtual DialogOutcome run_dialog(const DialogSpec& spec) = 0;
};

// GTK: the window's main loop must be running on the main thread (everything GTK is done
// there through the dispatch helper).
std::shared_ptr<NativeServices> make_gtk_services();
// No window.
std::shared_ptr<NativeServices> make_headless_services();

// The test seam: when TARMEL_TEST_DIALOGS names a file, its lines answer the dialogs in
// order ("choose <path>", "cancel", "fail", "unavailable"; the file is read again at each
// dialog, so a test may append lines as it goes) and each dialog is recorded as one JSON
// line in "<file>.log"; the clipboard is then kept in memory. None when the variable is not
// set: the real services are used.
std::shared_ptr<NativeServices> make_scripted_services_from_env();
inline constexpr const char* kTestDialogsVariable = "TARMEL_TEST_DIALOGS";

// The scripted services over a given answer file (what the function above uses).
std::shared_ptr<NativeServices> make_scripted_services(std::filesystem::path answers);

}  // namespace tarmel::platform
