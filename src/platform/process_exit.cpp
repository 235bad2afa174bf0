#include "platform/process_exit.hpp"

#include <signal.h>
#include <unistd.h>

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

int wait_for_stop_signal() {
  sigset_t s = stop_set();
  int sig = 0;
  while (sigwait(&s, &sig) != 0) {
  }
  return sig;
}

}  // namespace tarmel::platform
