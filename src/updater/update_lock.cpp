#include "updater/update_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarmel::updater {
namespace fs = std::filesystem;

fs::path UpdateLock::path_for(const fs::path& program) {
  fs::path lock = program;
  lock += ".update-lock";
  return lock;
}

std::string lock_not_a_file_text(const fs::path& program) {
  return UpdateLock::path_for(program).string() +
         " is not a regular file; remove it, then install the update again.";
}

std::optional<UpdateLock> UpdateLock::try_take(const fs::path& program, LockRefusal& why) {
  const fs::path file = path_for(program);
  // Anything but a regular file under the name is left alone: a named pipe would hold the
  // open until a writer comes, a device may act on it.
  auto foreign_there = [&file] {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  };
  // A holder removes the file before it lets go: a lock taken on a file that is no longer
  // under the name is nobody's, so the name is opened again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    why = LockRefusal::not_a_file;
    if (foreign_there()) return std::nullopt;
    UniqueFd fd(
        ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (fd.get() < 0) {
      // Put there since the look above: a link (ELOOP), a folder (EISDIR), a socket (ENXIO).
      if (!foreign_there()) why = LockRefusal::unwritable;
      return std::nullopt;
    }
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) {
      why = LockRefusal::unwritable;
      return std::nullopt;
    }
    if (!S_ISREG(held.st_mode)) return std::nullopt;
    int rc = 0;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      why = errno == EWOULDBLOCK ? LockRefusal::busy : LockRefusal::unwritable;
      return std::nullopt;
    }
    struct stat named {};
    if (::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return UpdateLock(file, std::move(fd));
    }
  }
  why = LockRefusal::busy;
  return std::nullopt;
}

void UpdateLock::release() {
  if (!fd_) return;
  ::unlink(file_.c_str());
  fd_.reset();
}

}  // namespace tarmel::updater
