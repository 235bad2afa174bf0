#include "storage/folder_lock.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "temp_dir.hpp"

namespace tarmel::storage {
namespace {

using namespace std::chrono_literals;
using State = FolderLock::State;
using testing::TempDir;

struct Folder {
  TempDir tmp;
  StoragePaths paths = StoragePaths::under(tmp.path());
};

// One holder at a time: a second taker is refused for as long as it waits, without touching the
// lock file, and takes the folder once the holder lets go (also during its wait).
TEST(FolderLock, OneHolderAtATime) {
  Folder f;
  FolderLock first = lock_data_folder(f.paths, 0ms);
  ASSERT_EQ(first.state, State::held) << first.why;
  struct stat before {};
  ASSERT_EQ(::stat(f.paths.lock_file.c_str(), &before), 0);

  for (auto wait : {0ms, 150ms}) {
    const auto start = std::chrono::steady_clock::now();
    FolderLock second = lock_data_folder(f.paths, wait);
    EXPECT_EQ(second.state, State::busy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, wait);
    EXPECT_FALSE(second.fd);
  }
  struct stat after {};
  ASSERT_EQ(::stat(f.paths.lock_file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

  // Let go once the next taker has begun its wait (its first try opens the lock file): it takes
  // the folder at the release, long before its wait is over.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, f.paths.lock_file.c_str(), IN_OPEN), 0);
  FolderLock next;
  std::thread taker([&] { next = lock_data_folder(f.paths, 60s); });
  pollfd opened{watch, POLLIN, 0};
  const bool tried = ::poll(&opened, 1, 60'000) == 1;
  first.fd.reset();
  taker.join();
  ::close(watch);
  EXPECT_TRUE(tried) << "the taker never opened the lock file";
  EXPECT_EQ(next.state, State::held) << next.why;
}

// What keeps a lock from being made says so, and leaves what lies under the name as it is: the
// start then goes on without the lock.
TEST(FolderLock, UnavailableWhereNoLockFileCanBeMade) {
  const struct {
    const char* what;
    std::function<void(const StoragePaths&)> make;
    const char* why;
  } cases[] = {
      {"no folder", [](const StoragePaths& p) { std::filesystem::remove(p.data_dir); },
       "No such file or directory"},
      {"a folder under the name",
       [](const StoragePaths& p) { std::filesystem::create_directory(p.lock_file); },
       "Is a directory"},
      {"a link under the name",
       [](const StoragePaths& p) {
         std::filesystem::create_symlink(p.data_dir / "elsewhere", p.lock_file);
       },
       "Too many levels of symbolic links"},
      {"a named pipe under the name",
       [](const StoragePaths& p) { ASSERT_EQ(::mkfifo(p.lock_file.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    c.make(f.paths);
    FolderLock lock = lock_data_folder(f.paths, 10s);
    EXPECT_EQ(lock.state, State::unavailable);
    EXPECT_EQ(lock.why, f.paths.lock_file.string() + ": " + c.why);
    EXPECT_FALSE(std::filesystem::exists(f.paths.data_dir / "elsewhere"));
  }
}

}  // namespace
}  // namespace tarmel::storage
