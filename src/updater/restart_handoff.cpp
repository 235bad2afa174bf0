#include "updater/restart_handoff.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/random.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "platform/process_exit.hpp"
#include "updater/replace_exe.hpp"

extern char** environ;

namespace tarmel::updater {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChildFd = 3;
// The length of the proof that the variable and the connection both carry.
constexpr std::size_t kProofBytes = 32;
// What the new build sends once it runs, and what the starter answers when it accepts it.
constexpr char kRunsSign = 'R';
constexpr char kAcceptedSign = 'G';
// How long the new build waits for the verdict, and then for the starter's end.
constexpr std::chrono::seconds kVerdictWait{30};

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

// `fd` moved above descriptor 3 (closed on exec), so that the child can put its connection
// there without covering it.
int above_child_fd(int fd) {
  if (fd < 0 || fd > kChildFd) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kChildFd + 1);
  ::close(fd);
  return moved;
}

// Starts `argv` with `envp`: `child_end` as descriptor 3 and nothing else of this process's
// open, signal handlers back to their defaults, this thread's signal mask, and a kill by the
// system when this thread (and so this process) ends before the child says otherwise. Gives
// the child's id, or the error of the start or of the exec (reported through a pipe that the
// exec closes). Between the fork and the exec the child makes system calls only.
Result<pid_t> spawn_held(const char* program, char* const* argv, char* const* envp, int child_end) {
  auto not_started = [](int err) {
    return fail("it could not be started: " + std::string(std::strerror(err)));
  };
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return not_started(errno);
  UniqueFd report_in(report[0]);
  UniqueFd report_out(above_child_fd(report[1]));
  if (!report_out) return not_started(errno);

  // No handler of this process may run in the child before the exec: every signal waits
  // until the child has put the handlers back to their defaults.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa {};
      if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL &&
          sa.sa_handler != SIG_IGN) {
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        ::sigaction(sig, &sa, nullptr);
      }
    }
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
      err = ::getppid() != parent ? ESRCH : errno;
    } else if (::dup2(child_end, kChildFd) < 0 ||
               ::close_range(kChildFd + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0 ||
               ::sigprocmask(SIG_SETMASK, &before, nullptr) != 0) {
      err = errno;
    } else {
      ::execve(program, argv, envp);
      err = errno;
    }
    (void)!::write(report_out.get(), &err, sizeof err);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return not_started(fork_error);
  report_out.reset();
  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(report_in.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == 0) return pid;  // the exec closed the pipe
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return not_started(n == static_cast<ssize_t>(sizeof err) ? err : EIO);
}

}  // namespace

Result<HeldProgram> start_held_program(const std::filesystem::path& program,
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
  UniqueFd theirs(above_child_fd(ends[1]));
  if (!theirs) return not_started(errno);
  // The proof waits in the connection before the new process starts, so that it finds it
  // without waiting.
  if (!write_all(mine.get(), *proof)) return not_started(errno);

  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment(*proof);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  auto spawned = spawn_held(program.c_str(), argv.data(), envp.data(), theirs.get());
  if (!spawned) return fail(spawned.error());
  const pid_t pid = *spawned;
  theirs.reset();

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
  if (n == 1) return HeldProgram{pid, std::move(mine)};
  mine.reset();
  return fail(reap(pid, false));
}

std::optional<std::string> accept_held_program(HeldProgram& held) {
  ssize_t n = 0;
  while ((n = ::send(held.connection.get(), &kAcceptedSign, 1, MSG_NOSIGNAL)) < 0 &&
         errno == EINTR) {
  }
  if (n == 1) {
    (void)held.connection.release();  // open until this process ends: that end lets it go on
    return std::nullopt;
  }
  held.connection.reset();
  return reap(held.pid, false);
}

void stop_held_program(HeldProgram& held) {
  held.connection.reset();
  (void)reap(held.pid, true);
}

void wait_for_restart_handoff() {
  const std::string name(kRestartVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return;
  const bool ours = is_starters_connection(value);
  ::unsetenv(name.c_str());
  // Inherited from elsewhere: descriptor 3 is someone else's, and left as it is.
  if (!ours) return;
  // From here this process ends itself when the starter goes before accepting it.
  (void)::prctl(PR_SET_PDEATHSIG, 0);
  ::fcntl(kChildFd, F_SETFD, FD_CLOEXEC);
  char proof[kProofBytes];
  std::size_t taken = 0;
  while (taken < kProofBytes) {
    const ssize_t n = ::read(kChildFd, proof + taken, kProofBytes - taken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  while (::send(kChildFd, &kRunsSign, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  char byte = 0;
  bool accepted = false;
  for (const auto deadline = Clock::now() + kVerdictWait; wait_readable(kChildFd, deadline);) {
    const ssize_t n = ::read(kChildFd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    accepted = n == 1 && byte == kAcceptedSign;
    break;
  }
  if (!accepted) {
    std::fprintf(stderr,
                 "tarmel: the program that started this build for an update ended or gave up "
                 "before accepting it; this build ends\n");
    platform::exit_process(1);
  }
  // Nothing more is ever sent: the connection's end is the starter's end.
  for (const auto deadline = Clock::now() + kVerdictWait; wait_readable(kChildFd, deadline);) {
    const ssize_t n = ::read(kChildFd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(kChildFd);
}

}  // namespace tarmel::updater
