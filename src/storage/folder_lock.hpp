#pragma once
// One running program per data folder. Each program keeps the stored model in memory and writes
// whole files from it, so a second program on the same folder would write over what the first
// one saved. The folder's lock file (StoragePaths::lock_file) is held with an exclusive flock
// from before any other file of the folder is read or written until the process ends; the
// kernel lets it go with the process, however it ends, so nothing stale is left behind.

#include <chrono>
#include <filesystem>
#include <string>

#include "base/unique_fd.hpp"
#include "storage/paths.hpp"

namespace tarmel::storage {

// How long a start waits for a lock that another program holds: long enough for a program
// that is ending (the one an update restarts from) to be gone.
inline constexpr std::chrono::milliseconds kFolderLockWait{3000};

struct FolderLock {
  enum class State {
    held,         // this process holds the folder
    busy,         // another program held it for the whole wait
    unavailable,  // the lock file cannot be made or locked (`why` says what failed)
  };
  State state = State::unavailable;
  std::string why;
  UniqueFd fd;  // open while held; closed on exec
};

// Takes the lock of `paths.data_dir` (which must exist), trying again every few milliseconds
// for up to `wait` while another program holds it. Never writes to the lock file, and creates
// it only where it is missing; anything but a regular file under its name is left alone
// (unavailable).
FolderLock lock_data_folder(const StoragePaths& paths, std::chrono::milliseconds wait);

// "Tarmel is already running with the data folder <folder>; ..." for a folder that is busy.
std::string folder_in_use_text(const std::filesystem::path& data_dir);

}  // namespace tarmel::storage
