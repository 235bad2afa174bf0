#include "updater/replace_exe.hpp"
#include "updater/installed_program.hpp"
#include "updater/zip_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarmel::updater {
namespace {
namespace fs = std::filesystem;

using ReplaceRunningExe = TempDir;

TEST_F(ReplaceRunningExe, SwapsInTheNewFileWithTheRunningOnesMode) {
  fs::create_directories(dir_ / "app");
  const fs::path running = dir_ / "app" / "tarmel";
  write_file(running, "old program");
  ::chmod(running.c_str(), 0750);
  write_file(dir_ / "app" / "tarmel.old", "left from before");
  // Names another install, or someone else, put beside it are neither written nor removed.
  write_file(dir_ / "victim", "untouched");
  fs::create_symlink(dir_ / "victim", dir_ / "app" / "tarmel.new");
  write_file(dir_ / "app" / "tarmel.new-Ab12Cd", "another install's");

  struct stat before {};
  ASSERT_EQ(::stat(running.c_str(), &before), 0);
  ASSERT_TRUE(replace_running_exe("new program", running));
  EXPECT_EQ(read_file(running), "new program");
  EXPECT_EQ(read_file(dir_ / "app" / "tarmel.old"), "old program");
  struct stat kept {};
  ASSERT_EQ(::stat((dir_ / "app" / "tarmel.old").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, before.st_ino) << "the previous program is kept as a second name";
  EXPECT_EQ(read_file(dir_ / "victim"), "untouched");
  EXPECT_TRUE(fs::is_symlink(dir_ / "app" / "tarmel.new"));
  EXPECT_EQ(read_file(dir_ / "app" / "tarmel.new-Ab12Cd"), "another install's");
  EXPECT_TRUE(fs::is_regular_file(pending_mark_path(running))) << "not confirmed yet";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "app"), fs::directory_iterator()), 5)
      << "the new file's own name is gone with the swap";
  struct stat st {};
  ASSERT_EQ(::stat(running.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // Putting the previous program back.
  ASSERT_TRUE(restore_previous_exe(running));
  EXPECT_EQ(read_file(running), "old program");
  EXPECT_FALSE(fs::exists(dir_ / "app" / "tarmel.old"));
  EXPECT_FALSE(fs::exists(pending_mark_path(running)));
  EXPECT_FALSE(restore_previous_exe(running));
  EXPECT_EQ(read_file(running), "old program");
}

// What a program prints when run, or "(did not run)".
std::string run(const fs::path& program) {
  std::string out;
  if (FILE* p = ::popen((program.string() + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    if (::pclose(p) != 0) out = "(did not run)";
  }
  return out;
}

TEST_F(ReplaceRunningExe, AKillAtAnyPointLeavesAWholeProgramThatRuns) {
  fs::create_directories(dir_ / "app");
  const fs::path running = dir_ / "app" / "tarmel";
  const std::string old_program = "#!/bin/sh\necho old\n";
  const std::string new_program = "#!/bin/sh\necho new\n";
  // Killed while the new file is half written, then after each step. The new build is not
  // confirmed by then: the next start puts the previous program back.
  struct Case {
    std::optional<SwapStep> after;
    std::string runs;
    std::string runs_after_start;
  } cases[] = {
      {std::nullopt, "old\n", "old\n"},
      {SwapStep::new_file_written, "old\n", "old\n"},
      {SwapStep::previous_kept, "old\n", "old\n"},
      {SwapStep::replaced, "new\n", "old\n"},
  };
  for (const auto& c : cases) {
    write_file(running, old_program);
    ::chmod(running.c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto write = [&](int fd) {
        if (!write_all(fd, new_program.substr(0, 12))) return false;
        if (!c.after) ::kill(::getpid(), SIGKILL);
        return write_all(fd, new_program.substr(12));
      };
      (void)replace_running_exe(write, running, [&](SwapStep s) {
        if (c.after == s) ::kill(::getpid(), SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(run(running), c.runs);

    // The next start clears what the swap left: only the program remains.
    remove_update_leftovers(running);
    EXPECT_EQ(run(running), c.runs_after_start);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "app")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"tarmel"});
  }
}

TEST_F(ReplaceRunningExe, LeavesEverythingInPlaceWhenItCannotSwap) {
  EXPECT_FALSE(replace_running_exe("x", dir_ / "missing"));
  EXPECT_FALSE(replace_running_exe("x", fs::path()));
  EXPECT_TRUE(fs::is_empty(dir_));

  // A folder in the way of P.old: the new file goes again, P stays.
  fs::create_directories(dir_ / "app" / "tarmel.old" / "inside");
  const fs::path running = dir_ / "app" / "tarmel";
  write_file(running, "old program");
  EXPECT_FALSE(replace_running_exe("new program", running));
  EXPECT_EQ(read_file(running), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "app"), fs::directory_iterator()), 2);

  if (::geteuid() != 0) {  // permission bits do not stop root
    fs::remove_all(dir_ / "app" / "tarmel.old");
    fs::permissions(dir_ / "app", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(replace_running_exe("new program", running));
    EXPECT_EQ(read_file(running), "old program");
  }
}

// The fallback, with the file manager replaced by a script that records what it was given.
class SaveUpdateZip : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    fs::create_directories(dir_ / "bin");
    write_file(dir_ / "bin" / "xdg-open",
               "#!/bin/sh\necho \"$@\" >> " + (dir_ / "opened").string() + "\n");
    ::chmod((dir_ / "bin" / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus) old_bus_ = bus;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    if (old_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
    TempDir::TearDown();
  }
  // What the fake xdg-open was given, once it has run `times` times.
  std::string opened(int times) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
      text = read_file(dir_ / "opened");
      if (std::count(text.begin(), text.end(), '\n') >= times) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  std::string old_path_;
  std::optional<std::string> old_bus_;
};

TEST_F(SaveUpdateZip, SavesThePackageInTheDownloadFolder) {
  const std::string package("PK\x03\x04 whole package \0 bytes", 27);
  SaveFolderInputs in;
  in.home = (dir_ / "home").string();
  in.temp_root = dir_;
  auto saved = save_update_zip(package, "1.2.3", in);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, dir_ / "home" / "Downloads" / "Tarmel-1.2.3-linux-x64.zip");
  EXPECT_EQ(read_file(*saved), package);
  const std::string folder_line = (dir_ / "home" / "Downloads").string() + "\n";
  EXPECT_EQ(opened(1), folder_line);

  // An empty version leaves two hyphens; an existing file is replaced.
  auto again = save_update_zip("second", "", in);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->filename(), "Tarmel--linux-x64.zip");
  EXPECT_EQ(read_file(*again), "second");
  EXPECT_EQ(opened(2), folder_line + folder_line);
}

TEST_F(SaveUpdateZip, FollowsUserDirsAndNeverWritesThroughPlantedLinks) {
  fs::create_directories(dir_ / "home" / ".config");
  write_file(dir_ / "home" / ".config" / "user-dirs.dirs",
             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Tải về\"\n");
  SaveFolderInputs in;
  in.home = (dir_ / "home").string();
  EXPECT_EQ(download_folder(in), dir_ / "home" / "Tải về");

  fs::create_directories(dir_ / "home" / "Tải về");
  write_file(dir_ / "victim", "untouched");
  fs::create_symlink(dir_ / "victim", dir_ / "home" / "Tải về" / "Tarmel-2.0.0-linux-x64.zip");
  auto saved = save_update_zip("package", "2.0.0", in);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(read_file(dir_ / "victim"), "untouched");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*saved)));
  EXPECT_EQ(read_file(*saved), "package");
}

TEST_F(SaveUpdateZip, AFailedSaveLeavesNoCutOffPackage) {
  SaveFolderInputs in;
  in.home = (dir_ / "home").string();
  const fs::path folder = dir_ / "home" / "Downloads";
  const fs::path target = folder / "Tarmel-4.0.0-linux-x64.zip";
  const std::string big(64 * 1024, 'p');
  // The folder's disk fills up after 16 KiB: writes past that fail (EFBIG, as root too).
  auto save_on_full_disk = [&] {
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 16 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = save_update_zip(big, "4.0.0", in);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    return r;
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    return out;
  };

  auto first = save_on_full_disk();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().starts_with("Failed to save update ZIP: ")) << first.error();
  EXPECT_TRUE(names().empty()) << "neither the package's name nor a temporary file";

  // An earlier whole copy is kept as it was.
  ASSERT_TRUE(save_update_zip("earlier whole package", "4.0.0", in).ok());
  EXPECT_FALSE(save_on_full_disk().ok());
  EXPECT_EQ(read_file(target), "earlier whole package");
  EXPECT_EQ(names(), std::vector<std::string>{target.filename()});
}

TEST_F(SaveUpdateZip, UsesAPrivateTemporaryFolderWithoutAHome) {
  SaveFolderInputs in;
  in.temp_root = dir_;
  auto saved = save_update_zip("package", "3.0.0", in);
  ASSERT_TRUE(saved.ok()) << saved.error();
  const fs::path folder = saved->parent_path();
  EXPECT_EQ(folder.parent_path(), dir_);
  EXPECT_TRUE(folder.filename().string().starts_with("tarmel-update-"));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(*saved), "package");
  EXPECT_EQ(opened(1), folder.string() + "\n");
}

}  // namespace
}  // namespace tarmel::updater
