#pragma once
// The program's own file as this run found it at start-up: the file an update replaces, and
// the leftovers of an earlier update beside it.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace tarmel::updater {

struct InstalledProgram {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;

  // The running program: the path /proc/self/exe names and the identity of the file it runs.
  // None when either cannot be read (the install then saves the package instead).
  static std::optional<InstalledProgram> current();
  // `path` and the identity of the file it names now.
  static std::optional<InstalledProgram> at(const std::filesystem::path& path);

  // True when `path` names another file than this run's own now: another copy of the
  // program that updated the same file has put a new one there. (Nothing at `path` is not
  // another file.)
  bool replaced() const;
};

// Removes what an interrupted or finished update of this program leaves beside it: P.old,
// new files of its own name that were not renamed into place, and the update lock's file.
// Only while no one holds the update lock (an install of another copy keeps all of it), and
// only names derived from P's own file name. Failures are ignored.
void remove_update_leftovers(const std::filesystem::path& program);

}  // namespace tarmel::updater
