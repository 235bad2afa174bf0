#pragma once
// Swapping the running program's file for a new one, and saving the package for the user
// when the swap is not possible.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarmel::updater {

// Name of the new executable written beside the running one before the swap.
inline constexpr std::string_view kNewExeName = "tarmel.new";

// Writes the new program into a descriptor; false when it could not.
using ExeWriter = std::function<bool(int fd)>;

// Writes the new program as P's folder / "tarmel.new" (a fresh file, never through a link)
// with P's permission bits, syncs it and the folder, then renames P to P + ".old" and the new
// file to P. False (nothing swapped, P in place, no "tarmel.new" left) when any step fails;
// never an error text.
bool replace_running_exe(const ExeWriter& write, const std::filesystem::path& running);
bool replace_running_exe(std::string_view exe, const std::filesystem::path& running);
// The same for the running program's own path (none when it cannot be learnt).
bool replace_running_exe(std::string_view exe);

// Writes all of `bytes` to `fd`; false on a write error.
bool write_all(int fd, std::string_view bytes);

// Where the fallback saves a package.
struct SaveFolderInputs {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::filesystem::path temp_root = "/tmp";
};
SaveFolderInputs current_save_folder_inputs();

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads; none
// without a home folder.
std::optional<std::filesystem::path> download_folder(const SaveFolderInputs& in);

// Saves the whole package as "Tarmel-{version}-linux-x64.zip" in the download folder (made
// when missing), or in a private folder made for it under the temporary folder when there is
// none; never through a symbolic link. Gives the saved path, or "Failed to save update ZIP: "
// and the system's text. Shows the file in the file manager; a failure to show it is ignored.
Result<std::filesystem::path> save_update_zip(std::string_view package, std::string_view version,
                                              const SaveFolderInputs& in);
Result<std::filesystem::path> save_update_zip(std::string_view package, std::string_view version);

}  // namespace tarmel::updater
