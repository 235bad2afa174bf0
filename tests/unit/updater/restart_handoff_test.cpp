#include "updater/restart_handoff.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
  auto held = start_held_program(program, {"--headless", "two words"});
  ASSERT_TRUE(held.ok()) << held.error();
  EXPECT_THAT(read_file(dir_ / "seen"),
              ::testing::MatchesRegex("3:[0-9a-f]{32} --headless two words\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(::waitpid(held->pid, nullptr, WNOHANG), 0) << "still held";
  stop_held_program(*held);
}

bool gone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  return true;
}

TEST_F(StartHeldProgram, ANewBuildEndsWithItsStarterUntilItTakesOver) {
  // Never tells it runs (a build that hangs at its start), or tells and waits like the
  // program, which takes over its own fate only once it runs.
  const std::string note_pid = "#!/bin/sh\necho $$ > " + (dir_ / "pid").string() + "\n";
  const fs::path hangs = script("hangs", note_pid + "exec sleep 60\n");
  const fs::path tells = script("tells", note_pid + "printf R >&3\nexec cat <&3 >/dev/null\n");
  for (const fs::path& program : {hangs, tells}) {
    fs::remove(dir_ / "pid");
    // The starter: killed with SIGKILL while it waits for the new build, or after it.
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      auto held = start_held_program(program, {}, std::chrono::seconds(60));
      (void)held;
      ::pause();
      ::_exit(0);
    }
    pid_t build = 0;
    for (int i = 0; i < 3000 && build == 0; ++i) {
      std::istringstream(read_file(dir_ / "pid")) >> build;
      if (build == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(build, 0) << program;
    ::kill(starter, SIGKILL);
    ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
    bool ended = false;
    for (int i = 0; i < 3000 && !(ended = gone(build)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended) << program << ": the new build was left running";
  }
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

// wait_for_restart_handoff in a child process, with `value` in the variable and descriptor 3
// one end of a socket pair (or of a pipe) made by this process, the child's parent, or by the
// child itself. Gives what the other end received and whether the child found the variable
// gone and descriptor 3 as it was (open, inherited by programs it starts).
struct HandoffSeen {
  std::string received;
  bool variable_gone = false;
  bool descriptor_kept = false;
  int exit_status = -1;
};

enum class Connection { parent_socket, own_socket, parent_pipe };

// Moves a new descriptor clear of 3, which the child sets up.
void move_up(int& fd) {
  const int high = ::fcntl(fd, F_DUPFD, 10);
  ::close(fd);
  fd = high;
}

// With the parent's socket, the parent answers what it reads with `verdict` (none: it just
// closes its end).
HandoffSeen run_handoff(Connection made, const std::string& value, const std::string& sent,
                        const std::string& verdict = "G") {
  int ends[2] = {-1, -1};
  if (made == Connection::parent_socket) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  } else if (made == Connection::parent_pipe) {
    EXPECT_EQ(::pipe(ends), 0);
  }
  int report[2];
  EXPECT_EQ(::pipe(report), 0);
  for (int* fd : {&ends[0], &ends[1], &report[0], &report[1]}) {
    if (*fd >= 0) move_up(*fd);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    if (made == Connection::own_socket) {
      (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
      move_up(ends[0]);
      move_up(ends[1]);
    }
    const int mine = made == Connection::parent_pipe ? ends[0] : ends[1];
    (void)!::write(made == Connection::parent_pipe ? ends[1] : ends[0], sent.data(), sent.size());
    if (made != Connection::own_socket)
      ::close(made == Connection::parent_pipe ? ends[1] : ends[0]);
    ::dup2(mine, 3);
    ::setenv(std::string(kRestartVariable).c_str(), value.c_str(), 1);
    wait_for_restart_handoff();
    const char flags[2] = {
        std::getenv(std::string(kRestartVariable).c_str()) == nullptr ? 'g' : '-',
        ::fcntl(3, F_GETFD) == 0 ? 'k' : '-'};
    std::string received;
    if (made == Connection::own_socket) {
      char b[64];
      const ssize_t n = ::recv(ends[0], b, sizeof b, MSG_DONTWAIT);
      if (n > 0) received.assign(b, static_cast<std::size_t>(n));
    }
    (void)!::write(report[1], flags, 2);
    (void)!::write(report[1], received.data(), received.size());
    ::_exit(0);
  }
  ::close(report[1]);
  HandoffSeen seen;
  std::string out;
  if (made == Connection::parent_socket) {
    // What the child writes first, or its end; then this end goes, which the child waits for
    // once it has answered.
    ::close(ends[1]);
    char b[64];
    const ssize_t n = ::read(ends[0], b, sizeof b);
    if (n > 0) seen.received.assign(b, static_cast<std::size_t>(n));
    if (n > 0) (void)!::write(ends[0], verdict.data(), verdict.size());
    ::close(ends[0]);
  } else if (made == Connection::parent_pipe) {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  char b[64];
  ssize_t n = 0;
  while ((n = ::read(report[0], b, sizeof b)) > 0) out.append(b, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) seen.exit_status = WEXITSTATUS(status);
  if (out.size() >= 2) {
    seen.variable_gone = out[0] == 'g';
    seen.descriptor_kept = out[1] == 'k';
    seen.received += out.substr(2);
  }
  return seen;
}

TEST(RestartHandoff, OnlyTheStartersOwnConnectionIsAnswered) {
  const std::string proof = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    Connection made;
    std::string value;
    std::string sent;
  } foreign[] = {
      {"no proof in the variable", Connection::parent_socket, "3", proof},
      {"nothing sent yet", Connection::parent_socket, "3:" + proof, ""},
      {"other bytes", Connection::parent_socket, "3:" + proof, "fedcba9876543210fedcba9876543210"},
      {"more than the proof", Connection::parent_socket, "3:" + proof, proof + "R"},
      {"a shorter proof", Connection::parent_socket, "3:0123", "0123"},
      {"another descriptor", Connection::parent_socket, "4:" + proof, proof},
      {"not made by the parent", Connection::own_socket, "3:" + proof, proof},
      {"a pipe", Connection::parent_pipe, "3:" + proof, proof},
  };
  for (const auto& c : foreign) {
    const HandoffSeen seen = run_handoff(c.made, c.value, c.sent);
    EXPECT_EQ(seen.received, "") << c.what << ": nothing written";
    EXPECT_TRUE(seen.variable_gone) << c.what;
    EXPECT_TRUE(seen.descriptor_kept) << c.what << ": left open, as it was";
  }

  // The starter's: told, accepted, waited for (this end closes) and closed.
  const HandoffSeen seen = run_handoff(Connection::parent_socket, "3:" + proof, proof);
  EXPECT_EQ(seen.received, "R");
  EXPECT_TRUE(seen.variable_gone);
  EXPECT_FALSE(seen.descriptor_kept);
  EXPECT_EQ(seen.exit_status, 0);

  // A starter that goes without accepting (ended, or putting its own program back): this
  // build ends at once instead of running on.
  for (const std::string verdict : {"", "x"}) {
    const HandoffSeen refused =
        run_handoff(Connection::parent_socket, "3:" + proof, proof, verdict);
    EXPECT_EQ(refused.received, "R");
    EXPECT_EQ(refused.exit_status, 1) << "verdict '" << verdict << "'";
  }
}

}  // namespace
}  // namespace tarmel::updater
