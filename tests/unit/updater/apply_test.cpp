#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "updater/install.hpp"
#include "updater/replace_exe.hpp"
#include "updater/zip_fixtures.hpp"

namespace tarmel::updater {
namespace {
namespace fs = std::filesystem;

// A program file in a folder of its own, and HOME pointed at an empty folder, so that a
// fallback save would show up there.
class ApplyUpdatePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarmel-apply-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "home");
    running_ = dir_ / "app" / "tarmel";
    std::ofstream(running_, std::ios::binary) << "old program";
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void expect_untouched() {
    EXPECT_EQ(read_file(running_), "old program");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "app"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(dir_ / "home"));
  }
  fs::path dir_, running_;
  std::optional<std::string> old_home_;
};

TEST_F(ApplyUpdatePackage, AnArchiveErrorFoundWhileWritingLeavesNothingBehind) {
  std::string zip = fixture("deflate.zip");
  const std::size_t entry = central_header(zip, "tarmel");
  put_u32(zip, entry + 16, get_u32(zip, entry + 16) ^ 1);

  auto swapped = apply_update_package(zip, "1.0.0", running_, {});
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(swapped.error(), "ZIP entry CRC-32 checksum mismatch.");
  expect_untouched();

  // Without a program path the archive is still checked before anything is saved.
  auto saved = apply_update_package(zip, "1.0.0", std::nullopt, {});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "ZIP entry CRC-32 checksum mismatch.");
  expect_untouched();

  auto missing = apply_update_package(fixture("no_match.zip"), "1.0.0", running_, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Entry ending with 'tarmel' not found in update ZIP.");
  expect_untouched();
}

TEST_F(ApplyUpdatePackage, AWriterThatFailsLeavesTheProgramInPlace) {
  EXPECT_FALSE(
      replace_running_exe([](int fd) { return write_all(fd, "half") && false; }, running_));
  expect_untouched();
}

}  // namespace
}  // namespace tarmel::updater
