#include "updater/installed_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/data_dir.hpp"
#include "updater/replace_exe.hpp"
#include "updater/update_lock.hpp"

namespace tarmel::updater {
namespace fs = std::filesystem;

std::optional<InstalledProgram> InstalledProgram::current() {
  auto path = platform::executable_path();
  struct stat st {};
  if (!path || ::stat("/proc/self/exe", &st) != 0) return std::nullopt;
  return InstalledProgram{std::move(*path), st.st_dev, st.st_ino};
}

std::optional<InstalledProgram> InstalledProgram::at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return InstalledProgram{path, st.st_dev, st.st_ino};
}

bool InstalledProgram::replaced() const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_dev != device || st.st_ino != inode);
}

namespace {

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular files beside `program` that an update of it leaves (the lock's file aside).
std::vector<fs::path> leftovers(const fs::path& program) {
  std::vector<fs::path> found;
  const std::string own = program.filename().string();
  const fs::path old = previous_exe_path(program);
  const fs::path mark = pending_mark_path(program);
  std::error_code ec;
  for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p != old && p != mark && !is_new_exe_name(own, p.filename().string())) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(p);
  }
  return found;
}

}  // namespace

bool remove_update_leftovers(const fs::path& program) {
  if (!program.has_parent_path() || !program.has_filename()) return false;
  // Most starts find nothing, and then write nothing into the program's folder.
  struct stat st {};
  if (leftovers(program).empty() && ::lstat(UpdateLock::path_for(program).c_str(), &st) != 0)
    return false;
  LockRefusal why{};
  auto lock = UpdateLock::try_take(program, why);
  if (!lock) {
    if (why == LockRefusal::not_a_file) {
      std::fprintf(stderr, "tarmel: %s is not a regular file; what an update left is kept\n",
                   UpdateLock::path_for(program).c_str());
    }
    return false;
  }
  // An update that was never confirmed: its build goes, the previous program comes back.
  const bool put_back = regular_file_at(pending_mark_path(program)) &&
                        regular_file_at(previous_exe_path(program)) &&
                        restore_previous_exe(program);
  if (put_back) std::fprintf(stderr, "tarmel: an unfinished update was undone\n");
  for (const fs::path& p : leftovers(program)) ::unlink(p.c_str());
  lock->release();
  return put_back;
}

void run_put_back_program(const InstalledProgram& program, char** argv) {
  if (!program.replaced()) return;
  ::execv(program.path.c_str(), argv);
  std::fprintf(stderr, "tarmel: could not start %s: %s\n", program.path.c_str(),
               std::strerror(errno));
}

}  // namespace tarmel::updater
