#include "platform/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/icon.hpp"
#include "platform/process_exit.hpp"

namespace tarmel::platform {
namespace {

const WindowOptions* g_options = nullptr;
WebKitWebView* g_view = nullptr;

// How long a close waits for the page to send the saves it has waiting (writing out a
// workspace of tens of megabytes takes the page a second or more on a busy machine), and then
// for the answers to the saves under way (storing it takes seconds).
constexpr guint kPageSaveWaitMs = 5000;
constexpr guint kSavesUnderWayWaitMs = 30000;

// Asks the page to send its waiting saves, and returns once they are sent; the promise of
// their answers (the page puts it in the event's detail; a page that has not started yet
// puts nothing there) is kept for kSavesAnsweredScript.
constexpr const char* kPageSaveScript =
    "const detail = {};\n"
    "window.dispatchEvent(new CustomEvent('tarmel-close', { detail }));\n"
    "globalThis.tarmelCloseSaves = detail.saved;\n"
    "return true;";
constexpr const char* kSavesAnsweredScript =
    "await globalThis.tarmelCloseSaves;\n"
    "return true;";

guint g_save_timer = 0;

// Set once the window has begun to close.
bool g_closing = false;
// The web process has ended and no page runs in the view (until it is loaded again).
bool g_page_gone = false;

[[noreturn]] void close_and_exit() {
  if (g_options && g_options->before_exit) g_options->before_exit();
  exit_process(0);
}

gboolean on_page_save_timeout(gpointer ms) {
  std::fprintf(stderr, "tarmel: the page's saves were not answered within %u ms; closing\n",
               GPOINTER_TO_UINT(ms));
  close_and_exit();
}

// The page has sent its saves (`sent`) or they have been answered.
void on_page_saved(GObject* view, GAsyncResult* result, gpointer sent) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // The script always gives true, so a result WebKit cannot read means no result came
    // back: the page's web process ended (or the page went away) while it was asked.
    if (g_error_matches(error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT) ||
        g_page_gone) {
      std::fprintf(stderr, "tarmel: closing; the page ended before it could save\n");
    } else {
      std::fprintf(stderr, "tarmel: the page's saves before closing: %s\n", error->message);
    }
    g_error_free(error);
    close_and_exit();
  }
  if (!sent) close_and_exit();
  g_source_remove(g_save_timer);
  webkit_web_view_call_async_javascript_function(g_view, kSavesAnsweredScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_page_saved, nullptr);
  g_save_timer = g_timeout_add(kSavesUnderWayWaitMs, on_page_save_timeout,
                               GUINT_TO_POINTER(kSavesUnderWayWaitMs));
}

// Closing the window and SIGINT/SIGTERM: the page first sends what it has not saved yet (an
// edit made in the last moments before the close), within a bound; then the process ends.
// A second request while the page saves changes nothing. Without a running page there is
// nothing to ask.
void close_after_page_saves() {
  if (g_closing) return;
  g_closing = true;
  if (!g_view || g_page_gone) {
    if (g_page_gone) std::fprintf(stderr, "tarmel: closing; no page runs to save first\n");
    close_and_exit();
  }
  webkit_web_view_call_async_javascript_function(g_view, kPageSaveScript, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_page_saved,
                                                 GUINT_TO_POINTER(1));
  g_save_timer =
      g_timeout_add(kPageSaveWaitMs, on_page_save_timeout, GUINT_TO_POINTER(kPageSaveWaitMs));
}

// When the page's web process ends unexpectedly the page is loaded again, and it comes back
// with the saved workspace as after any start (what it had not saved yet is lost with the
// process). A second end within this time shows a plain message instead, so a page that
// cannot run does not reload for ever.
constexpr gint64 kReloadAgainAfterUs = 30 * G_USEC_PER_SEC;
constexpr const char* kPageFailedMessage =
    "The page stopped working twice within a short time, so it is not loaded again.\n"
    "Your saved work is kept. Close this window and start Tarmel again.";
gint64 g_last_page_end_us = -1;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    default:
      return "was ended";
  }
}

gboolean reload_page(gpointer) {
  if (!g_view || g_closing) return G_SOURCE_REMOVE;
  g_page_gone = false;
  webkit_web_view_load_uri(g_view, g_options->url.c_str());
  return G_SOURCE_REMOVE;
}

// The view gives way to the message (outside the view's own signal).
gboolean show_page_failed(gpointer) {
  if (!g_view) return G_SOURCE_REMOVE;
  GtkWidget* view = GTK_WIDGET(g_view);
  GtkWidget* window = gtk_widget_get_toplevel(view);
  g_view = nullptr;
  gtk_container_remove(GTK_CONTAINER(window), view);  // the window held the view's reference
  GtkWidget* label = gtk_label_new(kPageFailedMessage);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(window), label);
  gtk_widget_show(label);
  return G_SOURCE_REMOVE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  g_page_gone = true;
  const char* what = termination_text(reason);
  if (g_closing) {
    std::fprintf(stderr, "tarmel: the page's web process %s while closing\n", what);
    close_and_exit();
  }
  const gint64 now = g_get_monotonic_time();
  const bool again = g_last_page_end_us >= 0 && now - g_last_page_end_us < kReloadAgainAfterUs;
  g_last_page_end_us = now;
  if (again) {
    std::fprintf(stderr,
                 "tarmel: the page's web process %s again within %d s; showing a message "
                 "instead of loading the page again\n",
                 what, static_cast<int>(kReloadAgainAfterUs / G_USEC_PER_SEC));
    g_idle_add(show_page_failed, nullptr);
    return;
  }
  std::fprintf(stderr, "tarmel: the page's web process %s; loading the page again\n", what);
  g_idle_add(reload_page, nullptr);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  close_after_page_saves();
  return TRUE;  // the window stays until the process ends
}

gboolean on_stop_signal(gpointer) {
  close_after_page_saves();
  return G_SOURCE_CONTINUE;
}

void free_pixels(guchar* pixels, gpointer) {
  g_free(pixels);
}

GList* icon_list() {
  GList* list = nullptr;
  for (int size : {16, 32, 48, 64, 128}) {
    auto rgba = render_icon_rgba(size);
    auto* copy = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                             size * 4, free_pixels, nullptr);
    if (pb) {
      list = g_list_append(list, pb);
    } else {
      g_free(copy);
    }
  }
  return list;
}

}  // namespace

bool init_gtk(int* argc, char*** argv) {
  g_set_prgname("tarmel");
  g_set_application_name("Tarmel");
  return gtk_init_check(argc, argv) != FALSE;
}

void show_error_message(const std::string& primary, const std::string& secondary) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", primary.c_str());
  if (!dialog) return;
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tarmel");
  if (GList* icons = icon_list()) {
    gtk_window_set_icon_list(GTK_WINDOW(dialog), icons);
    g_list_free_full(icons, g_object_unref);
  }
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::string run_window(const WindowOptions& options) {
  g_options = &options;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return "Failed to create native application window: gtk_window_new failed";
  gtk_window_set_title(GTK_WINDOW(window), "Tarmel");
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_size_request(window, kWindowMinWidth, kWindowMinHeight);
  if (GList* icons = icon_list()) {
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", options.dirs.data.c_str(),
                                      "base-cache-directory", options.dirs.cache.c_str(), nullptr);
  if (!manager) return "Failed to initialize native system WebView: no website data manager";
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (!context) return "Failed to initialize native system WebView: no web context";
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view keeps its own reference
  if (!view) return "Failed to initialize native system WebView: no web view";
  g_view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_user_agent(settings, kWebViewUserAgent);
  if (const char* dev = std::getenv("TARMEL_WEBVIEW_DEBUG"); dev && std::string_view(dev) == "1") {
    // For developers: the page's console on stdout and the inspector on the context menu.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // And a script of theirs run at the start of every page load (benchmarks measure the
    // window's page with it).
    if (const char* script = std::getenv("TARMEL_WEBVIEW_SCRIPT"); script && *script) {
      gchar* text = nullptr;
      if (g_file_get_contents(script, &text, nullptr, nullptr)) {
        WebKitUserScript* user =
            webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(
            webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), user);
        webkit_user_script_unref(user);
        g_free(text);
      } else {
        std::fprintf(stderr, "tarmel: cannot read TARMEL_WEBVIEW_SCRIPT %s\n", script);
      }
    }
  }

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  gtk_widget_show_all(window);

  g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);

  gtk_main();
  return "Failed to create native application window: the main loop ended";
}

}  // namespace tarmel::platform
