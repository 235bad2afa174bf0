// The clipboard and the file dialogs through GTK. Every GTK call runs on the GTK main thread
// (dispatch helper); the calling thread (the blocking pool) waits for the outcome.
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "platform/gtk_dispatch.hpp"
#include "platform/native_services.hpp"

namespace tarmel::platform {
namespace {

// The clipboard answers within moments unless another program holding it hangs.
constexpr auto kClipboardWait = std::chrono::seconds(5);
// The read and the write share this text, so both report a timeout the same way.
constexpr std::string_view kClipboardTimeout = "The clipboard did not answer in time.";

// "*.[jJ][sS][oO][nN]": the extension in either letter case (a glob the portal also reads).
std::string case_blind_pattern(std::string_view ext) {
  std::string p = "*.";
  for (char c : ext) {
    const char lo = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 'a' + 'A') : lo;
    // Each letter becomes a lower-then-upper class and anything else is copied as is: "yml" gives
    // "*.[yY][mM][lL]" and "mp3" gives "*.[mM][pP]3".
    if (lo != up) {
      p += '[';
      p += lo;
      p += up;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

// Lives on the heap across the main loop: show_dialog releases it to the response signal, and
// on_dialog_response takes it back and fulfils the promise run_dialog waits on.
struct PendingDialog {
  std::promise<std::optional<std::filesystem::path>> done;
  DialogSpec spec;
};

// Windows-style default extension: a name typed without one gets the filter's first
// extension, unless a file of that name exists already (it was not confirmed for overwrite).
std::filesystem::path with_default_extension(std::filesystem::path chosen, const DialogSpec& spec) {
  if (!spec.save || !spec.filter || spec.filter->extensions.empty()) return chosen;
  // A name that already has an extension, or a path with no file name, is kept unchanged.
  if (chosen.has_extension() || chosen.filename().empty()) return chosen;
  std::filesystem::path extended = chosen;
  extended += "." + spec.filter->extensions.front();
  std::error_code ec;
  // Example: "report" with the filter {"json"} becomes "report.json" unless that file exists; a
  // failed existence check also keeps "report".
  if (std::filesystem::exists(extended, ec) || ec) return chosen;
  return extended;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the box released in show_dialog, so the box is freed on every
  // response, whether or not it is accept.
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::optional<std::filesystem::path> chosen;
  // Cancel, close and any other response leave the path empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = with_default_extension(std::filesystem::path(file), pending->spec);
      g_free(file);
    }
  }
  // Drops the reference that gtk_file_chooser_native_new returned.
  g_object_unref(dialog);
  pending->done.set_value(std::move(chosen));
}

void show_dialog(std::unique_ptr<PendingDialog> pending) {
  const DialogSpec& spec = pending->spec;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, nullptr, spec.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  // The exception set here is rethrown by the get() in run_dialog.
  if (!dialog) {
    pending->done.set_exception(
        std::make_exception_ptr(std::runtime_error("gtk_file_chooser_native_new failed")));
    return;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (spec.filter) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, spec.filter->name.c_str());
    for (const auto& ext : spec.filter->extensions) {
      gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (spec.save) {
    // GTK asks before the chosen name is replaced; a name extended later by with_default_extension
    // gets no prompt, so it is used only when no file has it.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, spec.suggested_name.c_str());
  }
  // From here the box belongs to on_dialog_response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct ClipboardRead {
  std::promise<std::optional<std::string>> done;
};

// text is null when nothing on the clipboard converts to text; the box is freed here even when the
// reader has already given up waiting.
void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  read->done.set_value(text ? std::optional<std::string>(text) : std::nullopt);
}

// Serves the owned copy each time another program asks for the clipboard's text.
void clipboard_get(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

// Runs when this program stops owning the clipboard and frees the copy made in
// clipboard_write_text.
void clipboard_clear(GtkClipboard*, gpointer data) {
  delete static_cast<std::string*>(data);
}

class GtkServices final : public NativeServices {
 public:
  bool has_window() const override { return true; }

  // The promise box is released into the GTK callback; after a timeout the future is dropped, and
  // on_clipboard_text still frees the box when GTK answers.
  Result<std::string> clipboard_read_text() override {
    auto read = std::make_unique<ClipboardRead>();
    auto result = read->done.get_future();
    dispatch_to_gtk([read = read.release()] {
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                                 read);
    });
    // The bounded wait keeps a hung clipboard owner from holding the calling thread forever.
    if (result.wait_for(kClipboardWait) != std::future_status::ready) {
      return fail(std::string(kClipboardTimeout));
    }
    auto text = result.get();
    if (!text) return fail("The clipboard holds no text.");
    return std::move(*text);
  }

  std::optional<std::string> clipboard_write_text(std::string_view text) override {
    // The text is copied into the lambda because the view may be gone by the time the lambda runs
    // on the main thread.
    auto placed = call_on_gtk([copy = std::string(text)]() -> bool {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_text_targets(list, 0);
      gint n = 0;
      GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
      auto* owned = new std::string(copy);
      const gboolean ok = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n),
                                                      clipboard_get, clipboard_clear, owned);
      if (!ok) delete owned;  // clear_func is not called when setting failed
      // Lets a clipboard manager keep the text after this program exits.
      if (ok) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      gtk_target_table_free(targets, n);
      gtk_target_list_unref(list);
      return ok != FALSE;
    });
    // Same bound as the read; after a timeout the lambda may still set the clipboard later.
    if (placed.wait_for(kClipboardWait) != std::future_status::ready) {
      return std::string(kClipboardTimeout);
    }
    if (!placed.get()) return std::string("The clipboard could not be set.");
    return std::nullopt;
  }

  DialogOutcome run_dialog(const DialogSpec& spec) override {
    auto pending = std::make_unique<PendingDialog>();
    pending->spec = spec;
    auto chosen = pending->done.get_future();
    dispatch_to_gtk([p = pending.release()] { show_dialog(std::unique_ptr<PendingDialog>(p)); });
    // Blocks with no limit until the response arrives; unavailable stays empty because a window
    // exists.
    return {chosen.get(), std::nullopt};
  }
};

}  // namespace

std::shared_ptr<NativeServices> make_gtk_services() {
  return std::make_shared<GtkServices>();
}

}  // namespace tarmel::platform
