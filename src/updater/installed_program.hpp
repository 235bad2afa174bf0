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

// Removes what an interrupted or finished update of this program leaves beside it: P.old, new
// files of its own name that were not renamed into place, the pending mark and the update lock's
// file. When the mark is there, the update was never confirmed (its install was ended by a stop
// nothing could handle), and the start undoes only the update the mark was written for: P.old
// is put back over P first when P is still the build the mark records (size, SHA-256), P.old is
// the whole program the mark records (size, SHA-256, mode) and P is not already that program
// (the same file, or the same bytes and mode). Otherwise P stays (a build put there since, or
// one a mark without the installed build cannot vouch for, is never taken out); a P.old that
// is not P is set aside as P.old.set-aside (or -2, -3, ...), never removed, and the start says
// so on stderr. Only while no one holds the update lock (an install of another
// copy keeps all of it), and only names derived from P's own file name; something other than a
// regular file under the lock's name is said on stderr and nothing is cleared. Other failures
// are ignored. True when the previous program was put back.
bool remove_update_leftovers(const std::filesystem::path& program);

// After the previous program was put back at start-up: when this process runs another file
// than the one now at `program.path` (the build that was taken out), runs that file in its
// place with the same arguments and environment. Returns only when that fails (said on
// stderr). Call before any other thread exists.
void run_put_back_program(const InstalledProgram& program, char** argv);

}  // namespace tarmel::updater
