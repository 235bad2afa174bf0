#include "updater/replace_exe.hpp"
#include "updater/installed_program.hpp"
#include "updater/sha256.hpp"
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
#include <functional>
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
  // The mark, there until the new build is confirmed, says what P.old is and which build
  // took P's place.
  EXPECT_EQ(read_pending_mark(running), (PendingMark{{11, sha256_hex("old program"), 0750},
                                                     {{11, sha256_hex("new program")}}}));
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

// The names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A shell script that prints `says`, longer than one piece of the copy, so that a copy cut
// short after its first piece is not whole.
std::string script(const std::string& says) {
  return "#!/bin/sh\necho " + says + "\nexit 0\n#" + std::string(200'000, 'x') + "\n";
}

TEST_F(ReplaceRunningExe, AKillAtAnyPointLeavesAWholeProgramThatRuns) {
  fs::create_directories(dir_ / "app");
  const fs::path running = dir_ / "app" / "tarmel";
  const std::string old_program = script("old");
  const std::string new_program = script("new");
  // Killed while the new file is half written, then after each step, with P.old as a hard
  // link and as a copy (killed half copied too). The new build is not confirmed by then: the
  // next start puts the previous program back, or keeps P when the swap never reached it. A
  // build put at P by hand after the kill (written into P's file, or renamed over it) is no
  // longer the update's: it stays, and P.old is set aside.
  enum class Placed { nothing, in_place, renamed };
  struct Case {
    std::optional<SwapStep> after;
    std::string runs;
    std::string runs_after_start;
    Placed placed = Placed::nothing;
  } cases[] = {
      {std::nullopt, "old\n", "old\n"},
      {SwapStep::new_file_written, "old\n", "old\n"},
      {SwapStep::previous_copying, "old\n", "old\n"},
      {SwapStep::previous_kept, "old\n", "old\n"},
      {SwapStep::marked, "old\n", "old\n"},
      {SwapStep::replaced, "new\n", "old\n"},
      {SwapStep::replaced, "own\n", "own\n", Placed::in_place},
      {SwapStep::replaced, "hand-placed\n", "hand-placed\n", Placed::renamed},
  };
  for (const bool links : {true, false}) {
    for (const auto& c : cases) {
      if (links && c.after == SwapStep::previous_copying) continue;  // a link is never half made
      SCOPED_TRACE(std::string(links ? "links, step " : "copies, step ") +
                   (c.after ? std::to_string(static_cast<int>(*c.after)) : "none") + ", placed " +
                   std::to_string(static_cast<int>(c.placed)));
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
        (void)replace_running_exe(
            write, running,
            [&](SwapStep s) {
              if (c.after == s) ::kill(::getpid(), SIGKILL);
            },
            links);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status));
      const fs::path copy = dir_ / "app" / "tarmel.copy";
      switch (c.placed) {
        case Placed::nothing:
          break;
        case Placed::in_place:  // as many bytes as the update's build: only the digest tells
          write_file(running, script("own"));
          break;
        case Placed::renamed:
          write_file(copy, script("hand-placed"));
          ::chmod(copy.c_str(), 0700);
          ASSERT_EQ(::rename(copy.c_str(), running.c_str()), 0);
          break;
      }
      EXPECT_EQ(run(running), c.runs);

      // The next start clears what the swap left: only the program remains (and P.old set
      // aside whole when P stays), and it starts again after that.
      const bool put_back = remove_update_leftovers(running);
      EXPECT_EQ(put_back, c.runs != c.runs_after_start);
      EXPECT_EQ(run(running), c.runs_after_start);
      const auto names = c.placed == Placed::nothing
                             ? std::vector<std::string>{"tarmel"}
                             : std::vector<std::string>{"tarmel", "tarmel.old.set-aside"};
      EXPECT_EQ(names_in(dir_ / "app"), names);
      if (c.placed != Placed::nothing) {
        EXPECT_EQ(read_file(dir_ / "app" / "tarmel.old.set-aside"), old_program);
      }
      EXPECT_FALSE(remove_update_leftovers(running));
      EXPECT_EQ(run(running), c.runs_after_start);
      EXPECT_EQ(names_in(dir_ / "app"), names);
      fs::remove(dir_ / "app" / "tarmel.old.set-aside");
    }
  }
}

TEST_F(ReplaceRunningExe, AStartPutsBackOnlyTheWholeProgramTheMarkDescribes) {
  fs::create_directories(dir_ / "app");
  const fs::path running = dir_ / "app" / "tarmel";
  const fs::path old = previous_exe_path(running);
  const fs::path mark = pending_mark_path(running);
  const std::string old_program = script("old");
  const std::string other_program = "#!/bin/sh\necho older\n";
  // After an unconfirmed swap (the new build at P, the mark and P.old), something changes;
  // then a start. Only a P.old that is the marked program goes back over P; any other is set
  // aside, and P, a whole program, stays.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string runs_after_start;
    std::vector<std::string> names_after_start;
    std::optional<std::string> set_aside;  // what P.old.set-aside holds
    const char* says;
  };
  const std::vector<std::string> only_p{"tarmel"};
  const std::vector<std::string> p_and_aside{"tarmel", "tarmel.old.set-aside"};
  const Case cases[] = {
      {"nothing", [] {}, "old\n", only_p, std::nullopt, "an unfinished update was undone"},
      {"P.old cut short", [&] { fs::resize_file(old, 70'000); }, "new\n", p_and_aside,
       old_program.substr(0, 70'000), "is not the whole previous program"},
      {"P.old not executable", [&] { ::chmod(old.c_str(), 0644); }, "new\n", p_and_aside,
       old_program, "is not the whole previous program"},
      {"P.old empty", [&] { fs::resize_file(old, 0); }, "new\n", p_and_aside, "",
       "is not the whole previous program"},
      {"P.old text", [&] { write_file(old, "notes\n"); }, "new\n", p_and_aside, "notes\n",
       "is not the whole previous program"},
      // A whole program, but not the one this swap kept: an earlier update's.
      {"P.old from an earlier update",
       [&] {
         fs::remove(old);
         write_file(old, other_program);
         ::chmod(old.c_str(), 0755);
       },
       "new\n", p_and_aside, other_program, "is not the whole previous program"},
      {"P.old gone", [&] { fs::remove(old); }, "new\n", only_p, std::nullopt,
       "left no previous program"},
      // A mark that describes nothing: cut short, or an empty one.
      {"mark cut short", [&] { fs::resize_file(mark, 40); }, "new\n", p_and_aside, old_program,
       "is not the whole previous program"},
      {"mark empty", [&] { fs::resize_file(mark, 0); }, "new\n", p_and_aside, old_program,
       "is not the whole previous program"},
      // Put back already, the mark not yet gone: the same bytes at P are not put back again.
      {"P.old back at P", [&] { ASSERT_EQ(::rename(old.c_str(), running.c_str()), 0); }, "old\n",
       only_p, std::nullopt, "was stopped before it replaced the program"},
      // P is no longer the build the update installed: a build put there since stays.
      {"another build at P", [&] { write_file(running, script("own")); }, "own\n", p_and_aside,
       old_program, "tarmel is not the build that update installed; this program is kept and "},
      // A mark in the earlier form names no installed build, so nothing shows that P is the
      // update's: P stays.
      {"mark of the earlier form",
       [&] {
         const auto marked = read_pending_mark(running);
         ASSERT_TRUE(marked && marked->installed);
         fs::remove(mark);
         write_file(mark, pending_mark_text({marked->previous, std::nullopt}));
       },
       "new\n", p_and_aside, old_program, "its mark does not name the build it installed"},
  };
  for (const bool links : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (links ? ", links" : ", copies"));
      for (const auto& e : fs::directory_iterator(dir_ / "app")) fs::remove(e.path());
      write_file(running, old_program);
      ::chmod(running.c_str(), 0755);
      ASSERT_TRUE(replace_running_exe([](int fd) { return write_all(fd, script("new")); }, running,
                                      {}, links));
      c.change();

      testing::internal::CaptureStderr();
      const bool put_back = remove_update_leftovers(running);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(put_back, std::string(c.what) == "nothing");
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
      EXPECT_EQ(run(running), c.runs_after_start);
      EXPECT_EQ(names_in(dir_ / "app"), c.names_after_start);
      if (c.set_aside) {
        EXPECT_EQ(read_file(dir_ / "app" / "tarmel.old.set-aside"), *c.set_aside);
      }

      // The start after it finds nothing to do, and the program runs again.
      EXPECT_FALSE(remove_update_leftovers(running));
      EXPECT_EQ(run(running), c.runs_after_start);
      EXPECT_EQ(names_in(dir_ / "app"), c.names_after_start);
    }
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
