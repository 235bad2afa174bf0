#pragma once

#include <functional>
#include <string>

#include "base/version.hpp"
#include "platform/data_dir.hpp"

namespace tarmel::platform {

inline constexpr int kWindowWidth = 1320;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 900;
inline constexpr int kWindowMinHeight = 560;
inline constexpr const char* kWebViewUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Tarmel/" TARMEL_VERSION_TEXT " Safari/605.1.15";

// Connects to the display on the calling (main) thread. False when there is none.
bool init_gtk(int* argc, char*** argv);

// A native message box (error, one Close button, titled Tarmel) for a start that cannot go on;
// returns once it is closed. Call on the main thread after init_gtk, before run_window.
void show_error_message(const std::string& primary, const std::string& secondary);

struct WindowOptions {
  std::string url;  // the page address with its token
  WebViewDirs dirs;
  // Runs on the GTK main thread when the window is closed or SIGINT/SIGTERM arrives, once
  // the page has sent the saves it had waiting and they have been answered (or the page has
  // not sent them within 5 s, or they are not answered within 30 s), right before
  // the process ends with status 0 (it takes the store lock and keeps it, so no data file
  // is cut short).
  std::function<void()> before_exit;
};

// TARMEL_WEBVIEW_DEBUG=1 writes the page's console to stdout and enables the web inspector.
// Opens the window with its web view and runs the GTK main loop on the calling thread.
// Returns only on a fatal failure, with its message; otherwise the process ends with
// status 0 when the window is closed.
std::string run_window(const WindowOptions& options);

}  // namespace tarmel::platform
