#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarmel::platform {

// Everything the choice of the data directory looks at, gathered once.
struct DataDirInputs {
  std::optional<std::string> tarmel_data_dir;  // TARMEL_DATA_DIR
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> executable;  // the running program's file
  std::optional<std::string> xdg_data_home;         // XDG_DATA_HOME
  std::optional<std::string> home;                  // HOME
  std::filesystem::path temp_root = "/tmp";         // TMPDIR or /tmp
  uid_t uid = 0;
};

// The file whose presence in the working directory marks a source checkout.
inline constexpr const char* kSourceTreeMarker = ".tarmel-source-root";

// Reads the environment, the working directory and /proc/self/exe.
DataDirInputs current_data_dir_inputs();

// The first candidate that qualifies:
//  1. TARMEL_DATA_DIR (untrimmed) when it is valid UTF-8 and not blank;
//  2. <cwd>/tarmel-data when it exists and is writable (cwd not "/");
//  3. <cwd>/quellon-data, the same way;
//  4. <cwd>/tarmel-data when cwd holds the source-tree marker and is writable;
//  5. <exe dir>/tarmel-data when it or <exe dir>/portable.txt exists and the exe dir is
//     writable;
//  6. $XDG_DATA_HOME/tarmel (an absolute, valid, non-blank value);
//  7. $HOME/.local/share/tarmel;
//  8. a per-user folder under the temporary folder, made private (0700).
std::filesystem::path choose_data_dir(const DataDirInputs& in);

// Creates `dir` (private, with missing parents), writes and deletes a probe file in it.
// True when the write succeeded.
bool probe_data_dir(const std::filesystem::path& dir);

// A folder "tarmel-data-<uid>" under `temp_root`, owned by `uid` and private; made unique
// when that name is taken by something else.
std::filesystem::path private_temp_dir(const std::filesystem::path& temp_root, uid_t uid);

// The web view's own data and cache folders ($XDG_DATA_HOME/tarmel/webview and
// $XDG_CACHE_HOME/tarmel/webview, with the usual fallbacks under HOME), created private
// (failure ignored).
struct WebViewDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};
WebViewDirs webview_dirs();

// Creates `dir` and its missing parents with mode 0700. True when `dir` is a folder after.
bool create_private_dirs(const std::filesystem::path& dir);

// The running program's own file, from /proc/self/exe.
std::optional<std::filesystem::path> executable_path();

}  // namespace tarmel::platform
