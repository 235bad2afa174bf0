#include "platform/process_exit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <cstdio>

namespace tarmel::platform {
namespace {
sigset_t stop_set() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}
}  // namespace

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void ignore_broken_pipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

void unblock_stop_signals() {
  sigset_t s = stop_set();
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

void block_stop_signals() {
  sigset_t s = stop_set();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

namespace {
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_stop_pipe[1], &b, 1);
  errno = saved;
}
}  // namespace

void install_stop_handler() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;  // then wait_for_stop_signal uses sigwait
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int wait_for_stop_signal() {
  if (g_stop_pipe[0] < 0) {
    sigset_t s = stop_set();
    int sig = 0;
    while (sigwait(&s, &sig) != 0) {
    }
    return sig;
  }
  // Threads that libraries start on their own (the JavaScript engine starts one when it is
  // loaded) do not block the stop signals, so one may take the signal: the handler runs
  // wherever it lands and wakes this thread through the pipe.
  unblock_stop_signals();
  unsigned char b = 0;
  while (true) {
    const ssize_t n = ::read(g_stop_pipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    return SIGTERM;
  }
}

}  // namespace tarmel::platform
