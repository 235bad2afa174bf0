#include "updater/installed_program.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "base/second_name.hpp"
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

namespace {

// True when a regular file of `size` bytes is at `path`: only then is its digest worth making.
bool has_size(const fs::path& path, std::uint64_t size) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == size;
}

// True when the regular file at `path` has the marked size, bytes and mode.
bool is_marked_program(const fs::path& path, const FileDigest& marked) {
  return has_size(path, marked.size) && digest_of_file(path) == marked;
}

// Moves `old` to a free name beside it (P.old.set-aside, then -2, -3, ...), never over
// anything. The new name, or none when it could not be moved.
std::optional<fs::path> set_aside(const fs::path& old) {
  for (int i = 1; i <= 100; ++i) {
    fs::path aside = old;
    aside += ".set-aside";
    if (i > 1) aside += "-" + std::to_string(i);
    if (::renameat2(AT_FDCWD, old.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EINVAL) {
      // A file system without that kind of rename: a second name, then the first one goes
      // (a removal that reports a failure is checked, so the file keeps one name at least).
      const SecondNameResult moved = move_by_second_name(old.c_str(), aside.c_str());
      if (moved.outcome == SecondName::moved) return aside;
      if (moved.linked || moved.error != EEXIST) return std::nullopt;
      continue;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// What a start does with an update that was never confirmed. Puts P.old back over P only when
// P is still the build the mark says the update installed, P.old is the whole program the mark
// describes, and P is not that program already. Otherwise P stays, and a P.old that is not P
// is set aside under a name of its own (said on stderr): P may be a build someone put there
// since, and an earlier version's mark does not name the build it installed. The mark goes
// unless that P.old could not be moved. True when put back.
bool settle_unconfirmed_update(const fs::path& program) {
  const fs::path old = previous_exe_path(program);
  const std::optional<PendingMark> mark = read_pending_mark(program);
  struct stat p {};
  struct stat o {};
  const bool old_is_program = ::stat(program.c_str(), &p) == 0 && ::lstat(old.c_str(), &o) == 0 &&
                              p.st_dev == o.st_dev && p.st_ino == o.st_ino;
  // P is read once, and only when its size is one the mark records.
  const std::optional<FileDigest> at_p =
      mark && (has_size(program, mark->previous.size) ||
               (mark->installed && has_size(program, mark->installed->size)))
          ? digest_of_file(program)
          : std::nullopt;
  if (old_is_program || (at_p && *at_p == mark->previous)) {
    std::fprintf(stderr,
                 "tarmel: an update was stopped before it replaced the program; what it left "
                 "was removed\n");
    ::unlink(pending_mark_path(program).c_str());
    return false;
  }
  const bool update_at_p =
      at_p && mark->installed && BuildDigest{at_p->size, at_p->sha256} == *mark->installed;
  const bool old_is_previous = mark && is_marked_program(old, mark->previous);
  if (update_at_p && old_is_previous) {
    if (restore_previous_exe(program)) {
      std::fprintf(stderr, "tarmel: an unfinished update was undone\n");
      return true;
    }
    std::fprintf(stderr, "tarmel: an unfinished update could not be undone; %s is kept\n",
                 old.c_str());
    return false;
  }
  if (!regular_file_at(old)) {
    std::fprintf(stderr,
                 "tarmel: an unfinished update left no previous program to put back; this "
                 "program is kept\n");
    ::unlink(pending_mark_path(program).c_str());
    return false;
  }
  // Why P.old does not go back, and how the rest of the line names it.
  std::string why;
  std::string that_file = old.string();
  if (!old_is_previous) {
    why = old.string() + " is not the whole previous program";
    that_file = "that file";
  } else if (mark->installed) {
    why = program.string() + " is not the build that update installed";
  } else {
    why = "its mark does not name the build it installed";
  }
  if (const auto aside = set_aside(old)) {
    std::fprintf(stderr,
                 "tarmel: an unfinished update was not undone: %s; this program is kept and %s "
                 "was set aside as %s\n",
                 why.c_str(), that_file.c_str(), aside->c_str());
    ::unlink(pending_mark_path(program).c_str());
  } else {
    std::fprintf(stderr,
                 "tarmel: an unfinished update was not undone: %s; this program is kept, and so "
                 "is %s\n",
                 why.c_str(), that_file.c_str());
  }
  return false;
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
  const fs::path mark = pending_mark_path(program);
  const bool put_back = regular_file_at(mark) && settle_unconfirmed_update(program);
  // A mark still there guards a P.old that could not be set aside: both stay.
  const bool keep_marked = regular_file_at(mark);
  for (const fs::path& p : leftovers(program)) {
    if (keep_marked && (p == mark || p == previous_exe_path(program))) continue;
    ::unlink(p.c_str());
  }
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
