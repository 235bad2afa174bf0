#include "storage/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "temp_dir.hpp"

namespace tarmel::storage {
namespace {

using testing::names_in;
using testing::slurp;
using testing::spit;
using testing::TempDir;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(FileIo, PrivateDirsAreCreatedWithOwnerOnlyMode) {
  TempDir t;
  auto deep = t.path() / "a" / "b" / "c";
  ASSERT_FALSE(make_private_dirs(deep));
  EXPECT_EQ(mode_of(t.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_FALSE(make_private_dirs(deep));  // existing: fine
  spit(t.path() / "file", "x");
  EXPECT_TRUE(make_private_dirs(t.path() / "file"));
  EXPECT_TRUE(make_private_dirs(t.path() / "file" / "sub"));
}

TEST(FileIo, UserFileWriteKeepsModeFollowsLinksAndFailsWhole) {
  TempDir t;
  auto f = t.path() / "export.json";
  const mode_t mask = ::umask(022);
  ASSERT_FALSE(write_user_file_atomic(f, "new\n"));
  EXPECT_EQ(mode_of(f), 0644u);  // a new file: the usual mode, not the data files' 0600
  ::chmod(f.c_str(), 0640);
  ASSERT_FALSE(write_user_file_atomic(f, "second"));
  EXPECT_EQ(slurp(f), "second");
  EXPECT_EQ(mode_of(f), 0640u);
  // Through a link: the file behind it is replaced, the link stays a link.
  auto link = t.path() / "link.json";
  std::filesystem::create_symlink(f, link);
  ASSERT_FALSE(write_user_file_atomic(link, "third"));
  EXPECT_EQ(slurp(f), "third");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // A folder, or a missing folder: refused, the old file untouched, nothing left behind.
  EXPECT_TRUE(write_user_file_atomic(t.path(), "x"));
  EXPECT_TRUE(write_user_file_atomic(t.path() / "no" / "x.json", "x"));
  EXPECT_EQ(slurp(f), "third");
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"export.json", "link.json"}));
  ::umask(mask);
}

TEST(FileIo, AtomicWriteReplacesTheTargetAndLeavesNoTemporary) {
  TempDir t;
  auto f = t.path() / "history.json";
  ASSERT_FALSE(write_file_atomic(f, "first\n"));
  EXPECT_EQ(slurp(f), "first\n");
  EXPECT_EQ(mode_of(f), 0600u);
  ASSERT_FALSE(write_file_atomic(f, std::string(3'000'000, 'x')));
  EXPECT_EQ(slurp(f).size(), 3'000'000u);
  ASSERT_FALSE(write_file_atomic(f, ""));
  EXPECT_EQ(slurp(f), "");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"history.json"});
}

TEST(FileIo, AtomicWriteDoesNotFollowASymlinkedTemporaryAndReportsFailures) {
  TempDir t;
  // A missing folder is reported and nothing is created.
  auto err = write_file_atomic(t.path() / "nope" / "x.json", "{}");
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->empty());
  // A read-only folder: the target keeps its old bytes.
  auto dir = t.path() / "ro";
  ASSERT_FALSE(make_private_dirs(dir));
  ASSERT_FALSE(write_file_atomic(dir / "w.json", "old"));
  ::chmod(dir.c_str(), 0500);
  if (::geteuid() != 0) {  // root ignores folder permissions
    EXPECT_TRUE(write_file_atomic(dir / "w.json", "new"));
    EXPECT_EQ(slurp(dir / "w.json"), "old");
  }
  ::chmod(dir.c_str(), 0700);
  // A symlink as target is replaced by the new file, the file it pointed to untouched.
  spit(t.path() / "victim", "keep");
  std::filesystem::create_symlink(t.path() / "victim", t.path() / "link.json");
  ASSERT_FALSE(write_file_atomic(t.path() / "link.json", "new"));
  EXPECT_EQ(slurp(t.path() / "victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(t.path() / "link.json"));
}

TEST(FileIo, ReadWholeFileDistinguishesMissingFromFailed) {
  TempDir t;
  EXPECT_EQ(read_whole_file(t.path() / "none").status, ReadStatus::missing);
  EXPECT_EQ(read_whole_file(t.path()).status, ReadStatus::failed);  // a folder
  spit(t.path() / "big", std::string(100, 'a'));
  EXPECT_EQ(read_whole_file(t.path() / "big", 99).status, ReadStatus::failed);
  auto r = read_whole_file(t.path() / "big", 100);
  EXPECT_EQ(r.status, ReadStatus::ok);
  EXPECT_EQ(r.bytes, std::string(100, 'a'));
}

// Anything but a regular file under a data-file name is refused at once: a named pipe with
// no writer must not block, a symlink is not followed, and a path through a regular file
// counts as missing (there is no file to keep).
TEST(FileIo, ReadWholeFileRefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir t;
  const auto fifo = t.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return read_whole_file(fifo); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Unblock the stuck reader so the test can end.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    ADD_FAILURE() << "reading a named pipe blocked";
  }
  ReadResult r = pending.get();
  EXPECT_EQ(r.status, ReadStatus::failed);
  EXPECT_EQ(r.error, "is not a regular file");

  spit(t.path() / "real.json", "{}");
  std::filesystem::create_symlink(t.path() / "real.json", t.path() / "link.json");
  r = read_whole_file(t.path() / "link.json");
  EXPECT_EQ(r.status, ReadStatus::failed);
  EXPECT_EQ(r.error, "is a symbolic link");

  EXPECT_EQ(read_whole_file(t.path() / "real.json" / "history.json").status, ReadStatus::missing);
}

TEST(FileIo, RemoveIsIdempotent) {
  TempDir t;
  spit(t.path() / "a.json", "{}");
  EXPECT_FALSE(remove_file_durable(t.path() / "a.json"));
  EXPECT_FALSE(remove_file_durable(t.path() / "a.json"));
  EXPECT_TRUE(names_in(t.path()).empty());
}

TEST(FileIo, UnreadableFileIsSetAsideUnderANewNameEachTime) {
  TempDir t;
  auto f = t.path() / "history.json";
  spit(f, "garbage 1");
  auto first = set_aside_unreadable(f);
  ASSERT_TRUE(first);
  EXPECT_FALSE(std::filesystem::exists(f));
  EXPECT_EQ(first->filename().string().rfind("history.json.unreadable-", 0), 0u);
  EXPECT_EQ(slurp(*first), "garbage 1");
  spit(f, "garbage 2");
  auto second = set_aside_unreadable(f);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(slurp(*first), "garbage 1");
  EXPECT_EQ(slurp(*second), "garbage 2");
}

}  // namespace
}  // namespace tarmel::storage
