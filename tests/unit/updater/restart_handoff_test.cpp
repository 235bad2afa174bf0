#include "updater/restart_handoff.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "updater/zip_fixtures.hpp"

namespace tarmel::updater {
namespace {
namespace fs = std::filesystem;

class StartHeldProgram : public TempDir {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    write_file(p, body);
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

TEST_F(StartHeldProgram, ANewBuildThatTellsItRunsIsHeldUntilThisProcessEnds) {
  // Tells it runs on descriptor 3, then waits for that connection's end like the program.
  const fs::path program =
      script("tarmel", "#!/bin/sh\necho \"$TARMEL_RESTART_FD $*\" > " + (dir_ / "seen").string() +
                           "\nprintf R >&3\nexec cat <&3 >/dev/null\n");
  auto pid = start_held_program(program, {"--headless", "two words"});
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_EQ(read_file(dir_ / "seen"), "3 --headless two words\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), 0) << "still held";
  stop_held_program(*pid);
}

TEST_F(StartHeldProgram, SaysWhyANewBuildDidNotStart) {
  struct Case {
    fs::path program;
    std::string error;
  } cases[] = {
      {script("text", "not a program\n"), "it could not be started: Exec format error"},
      {dir_ / "missing", "it could not be started: No such file or directory"},
      {script("exits", "#!/bin/sh\nexit 3\n"), "it exited with status 3"},
      {script("killed", "#!/bin/sh\nkill -9 $$\n"), "it was ended by signal 9"},
      // Runs, but is not a build that tells: an older one, or one that hangs.
      {script("silent", "#!/bin/sh\nexec sleep 30\n"),
       "it did not tell that it runs within 1 seconds"},
  };
  for (const auto& c : cases) {
    auto r = start_held_program(c.program, {}, std::chrono::seconds(1));
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace tarmel::updater
