/*
 * Tests how choose_data_dir picks the data folder and checks the two helpers it relies on,
 * private_temp_dir and probe_data_dir. Each test gets a fresh tree under the system temp folder
 * and a DataDirInputs that points into it. The fixture creates only the cwd, bin and tmp folders,
 * so the xdg and home paths do not exist. Each test then adds the folders or marker files that
 * should steer the choice and compares the path that comes back.
 */
#include "platform/data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fstream>

namespace fs = std::filesystem;
using namespace tarmel::platform;

namespace {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and separate tests from sharing a
    // tree.
    root = fs::temp_directory_path() /
           ("tarmel-dd-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed earlier run with the same name may have left.
    fs::remove_all(root);
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "bin");
    in.working_dir = root / "cwd";
    in.executable = root / "bin" / "tarmel";
    in.xdg_data_home = (root / "xdg").string();
    in.home = (root / "home").string();
    in.temp_root = root / "tmp";
    fs::create_directories(in.temp_root);
    in.uid = ::getuid();
  }
  void TearDown() override { fs::remove_all(root); }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path root;
  DataDirInputs in;
};

}  // namespace

TEST_F(DataDirTest, EnvironmentVariableWinsUntrimmedAndBlankIsIgnored) {
  in.tarmel_data_dir = "  /some where  ";
  // A non-blank value is returned exactly as given, surrounding spaces included.
  EXPECT_EQ(choose_data_dir(in), fs::path("  /some where  "));
  // A value made only of whitespace counts as blank, and the choice falls through to the XDG
  // folder.
  in.tarmel_data_dir = " \t\xE3\x80\x80";  // ideographic space too
  EXPECT_EQ(choose_data_dir(in), root / "xdg" / "tarmel");
  // A value containing an invalid byte is ignored the same way.
  in.tarmel_data_dir = std::string("/bad\xFF");
  EXPECT_EQ(choose_data_dir(in), root / "xdg" / "tarmel");
}

TEST_F(DataDirTest, WorkingDirectoryCandidatesInOrder) {
  fs::create_directories(root / "cwd" / "quellon-data");
  // With only this folder present, it is chosen.
  EXPECT_EQ(choose_data_dir(in), root / "cwd" / "quellon-data");
  fs::create_directories(root / "cwd" / "tarmel-data");
  // Once tarmel-data also exists it wins, so it is checked before quellon-data.
  EXPECT_EQ(choose_data_dir(in), root / "cwd" / "tarmel-data");
  // The probe leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(root / "cwd" / "tarmel-data"));
}

TEST_F(DataDirTest, SourceTreeMarkerGivesAFolderInTheCheckout) {
  // The marker file alone is enough; no data folder has to exist yet.
  touch(root / "cwd" / kSourceTreeMarker);
  EXPECT_EQ(choose_data_dir(in), root / "cwd" / "tarmel-data");
  EXPECT_FALSE(fs::exists(root / "cwd" / "tarmel-data"));  // made later by start-up
  // The root folder is assumed to hold no marker and no data folders, so the choice falls past the
  // working directory.
  in.working_dir = fs::path("/");
  EXPECT_EQ(choose_data_dir(in), root / "xdg" / "tarmel");
}

TEST_F(DataDirTest, PortableMarkerBesideTheExecutable) {
  // A portable.txt file next to the executable puts the data folder beside it.
  touch(root / "bin" / "portable.txt");
  EXPECT_EQ(choose_data_dir(in), root / "bin" / "tarmel-data");
}

TEST_F(DataDirTest, XdgThenHomeThenPrivateTemp) {
  // A relative XDG path is rejected, so the choice moves on to the home folder's .local/share.
  in.xdg_data_home = "relative/path";
  EXPECT_EQ(choose_data_dir(in), root / "home" / ".local" / "share" / "tarmel");
  // A blank home leaves only the private folder under the temp root, named after the uid.
  in.home = "   ";
  fs::path tmp = choose_data_dir(in);
  EXPECT_EQ(tmp, root / "tmp" / ("tarmel-data-" + std::to_string(in.uid)));
  struct stat st {};
  ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
  // The folder is made readable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataDirTest, PrivateTempDirRefusesAForeignEntry) {
  // Something that is not our folder already holds the name: a fresh folder is made.
  touch(root / "tmp" / ("tarmel-data-" + std::to_string(in.uid)));
  // A plain file holds the expected name, so the function returns some other folder.
  fs::path dir = private_temp_dir(root / "tmp", in.uid);
  EXPECT_NE(dir, root / "tmp" / ("tarmel-data-" + std::to_string(in.uid)));
  EXPECT_TRUE(fs::is_directory(dir));
  // An existing folder of ours with loose permissions is tightened.
  fs::create_directories(root / "t2" / ("tarmel-data-" + std::to_string(in.uid)));
  ::chmod((root / "t2" / ("tarmel-data-" + std::to_string(in.uid))).c_str(), 0777);
  // An existing folder under the expected name is reused, and its mode is narrowed to 0700.
  fs::path own = private_temp_dir(root / "t2", in.uid);
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataDirTest, ProbeFailsWhereNothingCanBeWritten) {
  touch(root / "file");
  // Fails because the parent is a regular file, so no directory can be made beneath it.
  EXPECT_FALSE(probe_data_dir(root / "file" / "sub"));
  // Creates the missing levels, then leaves the deepest one empty.
  EXPECT_TRUE(probe_data_dir(root / "new" / "deep"));
  EXPECT_TRUE(fs::is_empty(root / "new" / "deep"));
}
