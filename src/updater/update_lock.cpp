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

std::optional<UpdateLock> UpdateLock::try_take(const fs::path& program, bool& busy) {
  busy = false;
  const fs::path file = path_for(program);
  // A holder removes the file before it lets go: a lock taken on a file that is no longer
  // under the name is nobody's, so the name is opened again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0) return std::nullopt;
    int rc = 0;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      busy = errno == EWOULDBLOCK;
      return std::nullopt;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0) return std::nullopt;
    if (::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return UpdateLock(file, std::move(fd));
    }
  }
  return std::nullopt;
}

void UpdateLock::release() {
  if (!fd_) return;
  ::unlink(file_.c_str());
  fd_.reset();
}

}  // namespace tarmel::updater
