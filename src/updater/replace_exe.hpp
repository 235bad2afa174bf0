#pragma once
// Swapping the running program's file for a new one, and saving the package for the user
// when the swap is not possible.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/pending_mark.hpp"

namespace tarmel::updater {

// The new executable is written beside P as P's file name + this + six random letters or
// digits, a name only the install that made it uses.
inline constexpr std::string_view kNewExeInfix = ".new-";

// True when `name` is such a name made for the program named `program_name`.
bool is_new_exe_name(std::string_view program_name, std::string_view name);

// Writes the new program into a descriptor; false when it could not.
using ExeWriter = std::function<bool(int fd)>;

// The steps of a swap, for a hook that runs after each one (tests stop the process there).
enum class SwapStep {
  new_file_written,  // the new file is whole and synced; P untouched
  previous_copying,  // where P cannot be linked: a first part of P copied to P.old (mode 0600)
  previous_kept,     // P.old is a second name (or a whole copy) of P with P's mode, synced
  marked,            // the pending mark that describes P.old and the new file is on disk
  replaced,          // the new file renamed over P
};
using SwapStepHook = std::function<void(SwapStep)>;

// P + ".old": where the previous program is kept after a swap.
std::filesystem::path previous_exe_path(const std::filesystem::path& running);

// P + ".update-pending": made once P.old is the whole previous program (complete, with P's
// permission bits, synced) and kept until the new build at P is confirmed (it told that it
// runs and was accepted) or the previous program is back. It records P.old's size, SHA-256
// and permission bits, and the size and SHA-256 of the new build (pending_mark.hpp), so that
// a start that finds it after a stop nothing could handle (SIGKILL, power loss) takes out
// only that build and puts back exactly that program (installed_program.hpp).
std::filesystem::path pending_mark_path(const std::filesystem::path& running);

// The digest of the regular file at `path` (never through a symbolic link); none when there
// is no such file or it cannot be read whole.
std::optional<FileDigest> digest_of_file(const std::filesystem::path& path);

// The pending mark beside `running`. None when there is none or it records nothing readable
// (an empty or cut-off mark describes no program).
std::optional<PendingMark> read_pending_mark(const std::filesystem::path& running);

// Writes the new program beside P under a name of its own (created here, never through a link)
// with P's permission bits and syncs it; removes a mark and a P.old an earlier update left;
// makes P.old, a hard link of P (a copy where the file system has none, or where `link_previous`
// is false), syncs it and the folder; then writes and syncs the pending mark that describes it
// and the new file as written (read back once synced); then one rename of the new file over P
// replaces the program at once, so that P names a whole program at every moment. False (nothing
// swapped, P in place, neither the new file, the mark nor P.old left) when any step fails; never an
// error text. The caller holds the update lock (update_lock.hpp), which P.old and the mark are
// shared under, and then either confirms the new build or puts the previous program back.
bool replace_running_exe(const ExeWriter& write, const std::filesystem::path& running,
                         const SwapStepHook& after_step = {}, bool link_previous = true);
bool replace_running_exe(std::string_view exe, const std::filesystem::path& running);

// The new build at P is accepted: the pending mark goes (synced). False when it could not.
bool confirm_new_exe(const std::filesystem::path& running);

// Puts the previous program back after a swap: renames P.old over P, then removes the pending
// mark. False when the rename failed (the mark then stays, for the next start to try again).
bool restore_previous_exe(const std::filesystem::path& running);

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
// none: written under a temporary name there and renamed over that name once whole, so never
// through a symbolic link and never cut short under the real name. Gives the saved path, or
// "Failed to save update ZIP: " and the system's text (the temporary file removed). Shows the
// file in the file manager; a failure to show it is ignored.
Result<std::filesystem::path> save_update_zip(std::string_view package, std::string_view version,
                                              const SaveFolderInputs& in);
Result<std::filesystem::path> save_update_zip(std::string_view package, std::string_view version);

}  // namespace tarmel::updater
