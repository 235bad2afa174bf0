#include "updater/update_lock.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "updater/installed_program.hpp"
#include "updater/replace_exe.hpp"
#include "updater/sha256.hpp"
#include "updater/zip_fixtures.hpp"

namespace tarmel::updater {
namespace {
namespace fs = std::filesystem;

using UpdateLeftovers = TempDir;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

TEST_F(UpdateLeftovers, StartUpRemovesOnlyItsOwnNamesAndOnlyWhenNoOneInstalls) {
  fs::create_directories(dir_ / "app");
  // A program renamed by its user, beside another program's files and look-alike names.
  const fs::path program = dir_ / "app" / "mytool";
  const std::set<std::string> own = {"mytool.old", "mytool.new-Ab12Cd", "mytool.new-000000",
                                     "mytool.update-lock", "mytool.update-pending"};
  const std::set<std::string> others = {
      "mytool",
      "tarmel.new",
      "tarmel.old",
      "tarmel.new-Ab12Cd",
      "tarmel.update-lock",
      "tarmel.update-pending",
      "mytool.new",
      "mytool.new-Ab12C",
      "mytool.new-Ab12Cd7",
      "mytool.new-Ab_2Cd",
      "mytool.old.1",
      "mytool.old~",
      "xmytool.old",
      ".mytool.old",
      "mytool.new-Ab12Cd.bak",
      "mytool.NEW-Ab12Cd",
  };
  auto plant = [&] {
    for (const auto& n : own) write_file(dir_ / "app" / n, n);
    for (const auto& n : others) write_file(dir_ / "app" / n, n);
    // Not regular files: a folder and a link under its own names stay.
    fs::create_directories(dir_ / "app" / "mytool.new-Folder");
    fs::create_symlink(dir_ / "app" / "tarmel.old", dir_ / "app" / "mytool.new-Linked");
  };
  std::set<std::string> kept = others;
  kept.insert({"mytool.new-Folder", "mytool.new-Linked"});

  // Another copy is installing: everything stays.
  plant();
  {
    LockRefusal why{};
    auto held = UpdateLock::try_take(program, why);
    ASSERT_TRUE(held);
    LockRefusal second_why{};
    EXPECT_FALSE(UpdateLock::try_take(program, second_why));
    EXPECT_EQ(second_why, LockRefusal::busy);
    remove_update_leftovers(program);
    std::set<std::string> all = kept;
    all.insert(own.begin(), own.end());
    EXPECT_EQ(names_in(dir_ / "app"), all);
  }
  // No one: only its own leftovers go, the lock's file with them. The mark planted describes
  // no program, so its P.old is set aside, not removed.
  remove_update_leftovers(program);
  kept.insert("mytool.old.set-aside");
  EXPECT_EQ(names_in(dir_ / "app"), kept);
  EXPECT_EQ(read_file(dir_ / "app" / "tarmel.old"), "tarmel.old");
  EXPECT_EQ(read_file(dir_ / "app" / "mytool.old.set-aside"), "mytool.old");

  // The lock once let go can be taken again, and its file goes with it.
  LockRefusal why{};
  auto again = UpdateLock::try_take(program, why);
  ASSERT_TRUE(again);
  again->release();
  EXPECT_EQ(names_in(dir_ / "app"), kept);
}

TEST_F(UpdateLeftovers, AStartWithNothingLeftWritesNothing) {
  fs::create_directories(dir_ / "app");
  write_file(dir_ / "app" / "tarmel", "program");
  fs::permissions(dir_ / "app", fs::perms::owner_read | fs::perms::owner_exec);
  remove_update_leftovers(dir_ / "app" / "tarmel");
  fs::permissions(dir_ / "app", fs::perms::owner_all);
  EXPECT_EQ(names_in(dir_ / "app"), std::set<std::string>{"tarmel"});
  // A folder it cannot write to has no lock to take: that is not another copy installing.
  LockRefusal why = LockRefusal::busy;
  fs::permissions(dir_ / "app", fs::perms::owner_read | fs::perms::owner_exec);
  const bool taken = UpdateLock::try_take(dir_ / "app" / "tarmel", why).has_value();
  fs::permissions(dir_ / "app", fs::perms::owner_all);
  if (::geteuid() != 0) {  // permission bits do not stop root
    EXPECT_FALSE(taken);
    EXPECT_EQ(why, LockRefusal::unwritable);
  }
}

TEST_F(UpdateLeftovers, OnlyARegularFileIsTakenAsTheLockAndNothingElseIsWaitedOn) {
  fs::create_directories(dir_ / "app");
  const fs::path program = dir_ / "app" / "tarmel";
  const fs::path lock = UpdateLock::path_for(program);
  write_file(program, "program");
  write_file(dir_ / "elsewhere", "someone's");
  // Each would hold an open or a lock of the usual kind: a named pipe with no writer, a
  // folder, links to a file and to nothing, a listening socket.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directories(lock / "inside"); }},
      {"a link to a file", [&] { fs::create_symlink(dir_ / "elsewhere", lock); }},
      {"a link to nothing", [&] { fs::create_symlink(dir_ / "nothing", lock); }},
      {"a socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(lock.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, lock.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
  };
  for (const auto& [what, plant] : cases) {
    plant();
    write_file(previous_exe_path(program), "previous");
    write_file(pending_mark_path(program), "");
    LockRefusal why{};
    EXPECT_FALSE(UpdateLock::try_take(program, why)) << what;
    EXPECT_EQ(why, LockRefusal::not_a_file) << what;
    // A start carries on and clears nothing.
    EXPECT_FALSE(remove_update_leftovers(program)) << what;
    EXPECT_EQ(read_file(program), "program") << what;
    EXPECT_EQ(names_in(dir_ / "app"),
              (std::set<std::string>{"tarmel", "tarmel.old", "tarmel.update-pending",
                                     "tarmel.update-lock"}))
        << what;
    EXPECT_EQ(read_file(dir_ / "elsewhere"), "someone's") << what;
    fs::remove_all(lock);
    fs::remove(previous_exe_path(program));
    fs::remove(pending_mark_path(program));
  }
}

// A start after a stop nothing could handle, at each point of a swap and of its end.
TEST_F(UpdateLeftovers, AStartUndoesAnUpdateThatWasNeverConfirmed) {
  fs::create_directories(dir_ / "app");
  const fs::path program = dir_ / "app" / "tarmel";
  // The mark as a swap writes it for a P.old that holds "old" and a new build "new".
  write_file(dir_ / "sample", "old");
  const auto old_digest = digest_of_file(dir_ / "sample");
  ASSERT_TRUE(old_digest);
  const std::string mark_text = pending_mark_text({*old_digest, BuildDigest{3, sha256_hex("new")}});
  struct Case {
    const char* when;
    std::string at_p;    // "" for nothing
    std::string at_old;  // "" for nothing; "=" for a second name of P
    bool mark;
    std::string after;  // P after the start
    bool put_back;
  } cases[] = {
      {"P.old kept, not yet swapped", "old", "=", true, "old", false},
      {"swapped, waiting for the new build", "new", "old", true, "old", true},
      {"put back, the mark not yet removed", "old", "", true, "old", false},
      {"confirmed, this process not yet ended", "new", "old", false, "new", false},
  };
  for (const auto& c : cases) {
    write_file(program, c.at_p);
    if (c.at_old == "=") {
      fs::create_hard_link(program, previous_exe_path(program));
    } else if (!c.at_old.empty()) {
      write_file(previous_exe_path(program), c.at_old);
    }
    if (c.mark) write_file(pending_mark_path(program), mark_text);
    write_file(UpdateLock::path_for(program), "");  // the killed holder's

    EXPECT_EQ(remove_update_leftovers(program), c.put_back) << c.when;
    EXPECT_EQ(read_file(program), c.after) << c.when;
    EXPECT_EQ(names_in(dir_ / "app"), std::set<std::string>{"tarmel"}) << c.when;
  }

  // Another copy's install still under way: nothing is undone.
  write_file(program, "new");
  write_file(previous_exe_path(program), "old");
  write_file(pending_mark_path(program), "");
  LockRefusal why{};
  auto held = UpdateLock::try_take(program, why);
  ASSERT_TRUE(held);
  EXPECT_FALSE(remove_update_leftovers(program));
  EXPECT_EQ(read_file(program), "new");
  EXPECT_EQ(names_in(dir_ / "app"),
            (std::set<std::string>{"tarmel", "tarmel.old", "tarmel.update-pending",
                                   "tarmel.update-lock"}));
}

}  // namespace
}  // namespace tarmel::updater
