#include "storage/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tarmel::storage {
namespace {

constexpr std::chrono::milliseconds kRetryGap{25};

// One try: held, busy or unavailable.
FolderLock try_lock(const std::filesystem::path& file) {
  FolderLock out;
  // A named pipe under the name would hold a plain open until a writer comes, a device may act
  // on it, a link may lead out of the folder: none is opened for use.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) {
    out.why = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.why = std::strerror(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.why = "not a regular file";
    return out;
  }
  int rc = 0;
  while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == EWOULDBLOCK) {
      out.state = FolderLock::State::busy;
    } else {
      out.why = std::strerror(errno);
    }
    return out;
  }
  out.state = FolderLock::State::held;
  out.fd = std::move(fd);
  return out;
}

}  // namespace

FolderLock lock_data_folder(const StoragePaths& paths, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    FolderLock lock = try_lock(paths.lock_file);
    if (lock.state != FolderLock::State::busy || std::chrono::steady_clock::now() >= deadline) {
      if (lock.state == FolderLock::State::unavailable)
        lock.why = paths.lock_file.string() + ": " + lock.why;
      return lock;
    }
    std::this_thread::sleep_for(kRetryGap);
  }
}

std::string folder_in_use_text(const std::filesystem::path& data_dir) {
  return "Tarmel is already running with the data folder " + data_dir.string() +
         "; only one Tarmel at a time can use a data folder.";
}

}  // namespace tarmel::storage
