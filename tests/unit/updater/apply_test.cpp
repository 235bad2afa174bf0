/*
 * Tests apply_update_package, which takes a ZIP, a version, an optional InstalledProgram and
 * further arguments, and either swaps in the new build or saves the package elsewhere. Each test
 * starts from the fixture: an app folder holding only the program file, and HOME pointed at an
 * empty folder. expect_untouched checks that a failed call left both folders exactly that way. The
 * cases are a corrupted or non-matching archive, a new build that fails to start, a program file
 * replaced since it was recorded, a lock held by another copy, and a writer that fails partway.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/install.hpp"
#include "updater/replace_exe.hpp"
#include "updater/update_lock.hpp"
#include "updater/zip_fixtures.hpp"

namespace tarmel::updater {
namespace {
namespace fs = std::filesystem;

// A program file in a folder of its own, and HOME pointed at an empty folder, so that a
// fallback save would show up there.
class ApplyUpdatePackage : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "home");
    running_ = dir_ / "app" / "tarmel";
    write_file(running_, "old program");
    // The previous HOME is kept so TearDown can restore it; the temporary home makes any fallback
    // save land inside dir_ where expect_untouched looks.
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    TempDir::TearDown();
  }
  // Tests take this before changing the file, so a later apply call can tell whether the file at
  // running_ is still the one recorded.
  std::optional<InstalledProgram> program() { return InstalledProgram::at(running_); }
  void expect_untouched() {
    EXPECT_EQ(read_file(running_), "old program");
    // Exactly one entry means no temporary new file, no P.old and no pending mark was left beside
    // the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "app"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(dir_ / "home"));
  }
  fs::path running_;
  std::optional<std::string> old_home_;
};

TEST_F(ApplyUpdatePackage, AnArchiveErrorFoundWhileWritingLeavesNothingBehind) {
  std::string zip = fixture("deflate.zip");
  const std::size_t entry = central_header(zip, "tarmel");
  // Offset 16 of a central directory header is the entry's CRC-32; flipping its lowest bit makes
  // the stored checksum disagree with the data, which only shows once the entry is being written
  // out.
  put_u32(zip, entry + 16, get_u32(zip, entry + 16) ^ 1);

  auto swapped = apply_update_package(zip, "1.0.0", program(), {});
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), "ZIP entry CRC-32 checksum mismatch.");
  expect_untouched();

  // Without a program path the archive is still checked before anything is saved.
  auto saved = apply_update_package(zip, "1.0.0", std::nullopt, {});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "ZIP entry CRC-32 checksum mismatch.");
  expect_untouched();

  // An archive without a matching entry fails before anything is written, and the error names the
  // suffix that was looked for.
  auto missing = apply_update_package(fixture("no_match.zip"), "1.0.0", program(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Entry ending with 'tarmel' not found in update ZIP.");
  expect_untouched();
}

TEST_F(ApplyUpdatePackage, ANewBuildThatDoesNotStartIsPutBack) {
  const std::string tail = "; the previous program was put back and keeps running.";
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"plain text, not a program\n",
       "Tarmel v1.0.0 did not start (it could not be started: Exec format error)" + tail},
      {"#!/bin/sh\nexit 7\n", "Tarmel v1.0.0 did not start (it exited with status 7)" + tail},
      {"#!/bin/sh\nkill -9 $$\n", "Tarmel v1.0.0 did not start (it was ended by signal 9)" + tail},
  };
  // The new build takes the running file's mode, so the old file is made executable first; each
  // case then reaches the start check rather than failing on permission.
  fs::permissions(running_, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // Recorded after the chmod, so the mode change is part of what each round must find again.
  const auto before = program();
  ASSERT_TRUE(before);
  for (const auto& c : cases) {
    // Each case is a one-entry stored ZIP whose build fails in its own way: not a program, a
    // non-zero exit, or a kill by signal.
    auto r = apply_update_package(stored_zip({{"tarmel", c.program}}), "1.0.0", before, {});
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.error);
    expect_untouched();
    // Checked every round, so the put-back after one case leaves a state the next case still
    // accepts as the program's own.
    EXPECT_FALSE(before->replaced()) << "the very same file is back";
  }
}

TEST_F(ApplyUpdatePackage, RefusesAProgramFileThatIsNoLongerItsOwn) {
  const auto started_from = program();
  ASSERT_TRUE(started_from);
  // Another copy of the program updated the same file since.
  write_file(dir_ / "app" / "other", "another build");
  // Renaming over the path gives P a different file under the same name, which the recorded
  // program must detect.
  fs::rename(dir_ / "app" / "other", running_);

  auto r = apply_update_package(fixture("stored.zip"), "1.0.0", started_from, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kProgramReplacedText);
  EXPECT_EQ(read_file(running_), "another build");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "app"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_empty(dir_ / "home"));
}

TEST_F(ApplyUpdatePackage, RefusesWhileAnotherCopyInstalls) {
  const auto started_from = program();
  ASSERT_TRUE(started_from);
  LockRefusal why{};
  // Taking the lock first, as another copy would; apply must fail without removing it.
  auto other = UpdateLock::try_take(running_, why);
  ASSERT_TRUE(other);

  auto r = apply_update_package(fixture("stored.zip"), "1.0.0", started_from, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kAnotherCopyInstallingText);
  EXPECT_EQ(read_file(running_), "old program");
  EXPECT_TRUE(fs::exists(UpdateLock::path_for(running_))) << "the holder's lock stays";
  EXPECT_TRUE(fs::is_empty(dir_ / "home"));
}

TEST_F(ApplyUpdatePackage, AWriterThatFailsLeavesTheProgramInPlace) {
  EXPECT_FALSE(
      replace_running_exe([](int fd) { return write_all(fd, "half") && false; }, running_));
  expect_untouched();
}

}  // namespace
}  // namespace tarmel::updater
