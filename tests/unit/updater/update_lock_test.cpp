#include "updater/update_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "updater/installed_program.hpp"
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
                                     "mytool.update-lock"};
  const std::set<std::string> others = {
      "mytool",
      "tarmel.new",
      "tarmel.old",
      "tarmel.new-Ab12Cd",
      "tarmel.update-lock",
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
    bool busy = true;
    auto held = UpdateLock::try_take(program, busy);
    ASSERT_TRUE(held);
    EXPECT_FALSE(busy);
    bool second_busy = false;
    EXPECT_FALSE(UpdateLock::try_take(program, second_busy));
    EXPECT_TRUE(second_busy);
    remove_update_leftovers(program);
    std::set<std::string> all = kept;
    all.insert(own.begin(), own.end());
    EXPECT_EQ(names_in(dir_ / "app"), all);
  }
  // No one: only its own leftovers go, the lock's file with them.
  remove_update_leftovers(program);
  EXPECT_EQ(names_in(dir_ / "app"), kept);
  EXPECT_EQ(read_file(dir_ / "app" / "tarmel.old"), "tarmel.old");

  // The lock once let go can be taken again, and its file goes with it.
  bool busy = false;
  auto again = UpdateLock::try_take(program, busy);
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
  bool busy = true;
  fs::permissions(dir_ / "app", fs::perms::owner_read | fs::perms::owner_exec);
  const bool taken = UpdateLock::try_take(dir_ / "app" / "tarmel", busy).has_value();
  fs::permissions(dir_ / "app", fs::perms::owner_all);
  if (::geteuid() != 0) {  // permission bits do not stop root
    EXPECT_FALSE(taken);
  }
  EXPECT_FALSE(busy);
}

}  // namespace
}  // namespace tarmel::updater
