#include "updater/restart_handoff.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/random.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "updater/replace_exe.hpp"

extern char** environ;

namespace tarmel::updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChildFd = 3;
// The length of the proof that the variable and the connection both carry.
constexpr std::size_t kProofBytes = 32;

// Waits until `fd` can be read (data or its end), at most until `deadline`. False on timeout.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // let the read report it
  }
}

// Ends the child (when it has not ended by itself within a moment) and describes how it
// ended.
std::string reap(pid_t pid, bool kill_now) {
  int status = 0;
  pid_t got = 0;
  if (!kill_now) {
    for (int i = 0; i < 100 && (got = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (got != pid) {
    ::kill(pid, SIGKILL);
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (got == pid && WIFEXITED(status))
    return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (got == pid && WIFSIGNALED(status))
    return "it was ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

// The value of the variable: the descriptor's number, ':' and the connection's proof.
std::string variable_value(std::string_view proof) {
  return std::to_string(kChildFd) + ":" + std::string(proof);
}

std::vector<std::string> child_environment(std::string_view proof) {
  const std::string prefix = std::string(kRestartVariable) + "=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(prefix)) env.emplace_back(*e);
  }
  env.push_back(prefix + variable_value(proof));
  return env;
}

// 32 random hexadecimal digits; none when the system gives no random bytes.
std::optional<std::string> new_proof() {
  std::array<std::uint8_t, kProofBytes / 2> bytes{};
  try {
    fill_random(bytes);
  } catch (const RandomSourceError&) {
    errno = EIO;
    return std::nullopt;
  }
  return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// True when descriptor 3 is the connection from the process that started this one: a
// socket whose other end that process made, holding exactly the proof the variable names,
// already there. Looks without waiting and takes nothing from the socket.
bool is_starters_connection(std::string_view value) {
  const std::string prefix = std::to_string(kChildFd) + ":";
  if (!value.starts_with(prefix) || value.size() != prefix.size() + kProofBytes) return false;
  const std::string_view proof = value.substr(prefix.size());
  struct stat st {};
  if (::fstat(kChildFd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(kChildFd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer ||
      peer.pid != ::getppid()) {
    return false;
  }
  char seen[kProofBytes + 1];
  ssize_t n = 0;
  while ((n = ::recv(kChildFd, seen, sizeof seen, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(kProofBytes) && std::string_view(seen, kProofBytes) == proof;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<pid_t> start_held_program(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds wait) {
  auto not_started = [](int err) {
    return fail("it could not be started: " + std::string(std::strerror(err)));
  };
  const std::optional<std::string> proof = new_proof();
  if (!proof) return not_started(errno);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return not_started(errno);
  UniqueFd mine(ends[0]);
  // The proof waits in the connection before the new process starts, so that it finds it
  // without waiting.
  if (!write_all(mine.get(), *proof)) {
    ::close(ends[1]);
    return not_started(errno);
  }
  // The child's end moves to descriptor 3, which clears its close-on-exec flag; a move onto
  // itself would not.
  int child_end = ends[1];
  if (child_end == kChildFd) {
    child_end = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kChildFd + 1);
    ::close(ends[1]);
  }
  if (child_end < 0) return not_started(errno);
  UniqueFd theirs(child_end);

  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment(*proof);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  posix_spawn_file_actions_t actions;
  int rc = ::posix_spawn_file_actions_init(&actions);
  if (rc != 0) return not_started(rc);
  rc = ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChildFd);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, kChildFd + 1);
  pid_t pid = 0;
  if (rc == 0)
    rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  theirs.reset();
  if (rc != 0) return not_started(rc);

  if (!wait_readable(mine.get(), Clock::now() + wait)) {
    mine.reset();
    (void)reap(pid, true);
    return fail("it did not tell that it runs within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                " seconds");
  }
  char sign = 0;
  ssize_t n = 0;
  while ((n = ::read(mine.get(), &sign, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) {
    (void)mine.release();  // open until this process ends: that end lets the new one go on
    return pid;
  }
  mine.reset();
  return fail(reap(pid, false));
}

void stop_held_program(pid_t pid) {
  (void)reap(pid, true);
}

void wait_for_restart_handoff() {
  const std::string name(kRestartVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return;
  const bool ours = is_starters_connection(value);
  ::unsetenv(name.c_str());
  // Inherited from elsewhere: descriptor 3 is someone else's, and left as it is.
  if (!ours) return;
  ::fcntl(kChildFd, F_SETFD, FD_CLOEXEC);
  char proof[kProofBytes];
  std::size_t taken = 0;
  while (taken < kProofBytes) {
    const ssize_t n = ::read(kChildFd, proof + taken, kProofBytes - taken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  const char sign = 'R';
  while (::write(kChildFd, &sign, 1) < 0 && errno == EINTR) {
  }
  // Nothing more is ever sent: the connection's end is the starter's end.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  char byte = 0;
  while (wait_readable(kChildFd, deadline)) {
    const ssize_t n = ::read(kChildFd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(kChildFd);
}

}  // namespace tarmel::updater
