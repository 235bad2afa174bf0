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
  EXPECT_THAT(read_file(dir_ / "seen"),
              ::testing::MatchesRegex("3:[0-9a-f]{32} --headless two words\n"));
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

// wait_for_restart_handoff in a child process, with `value` in the variable and descriptor 3
// one end of a socket pair (or of a pipe) made by this process, the child's parent, or by the
// child itself. Gives what the other end received and whether the child found the variable
// gone and descriptor 3 as it was (open, inherited by programs it starts).
struct HandoffSeen {
  std::string received;
  bool variable_gone = false;
  bool descriptor_kept = false;
};

enum class Connection { parent_socket, own_socket, parent_pipe };

// Moves a new descriptor clear of 3, which the child sets up.
void move_up(int& fd) {
  const int high = ::fcntl(fd, F_DUPFD, 10);
  ::close(fd);
  fd = high;
}

HandoffSeen run_handoff(Connection made, const std::string& value, const std::string& sent) {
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

  // The starter's: told, waited for (this end closes) and closed.
  const HandoffSeen seen = run_handoff(Connection::parent_socket, "3:" + proof, proof);
  EXPECT_EQ(seen.received, "R");
  EXPECT_TRUE(seen.variable_gone);
  EXPECT_FALSE(seen.descriptor_kept);
}

}  // namespace
}  // namespace tarmel::updater
