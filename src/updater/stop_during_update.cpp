#include "updater/stop_during_update.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "updater/restart_handoff.hpp"

namespace tarmel::updater {
namespace {

struct Gate {
  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;  // a stop has been asked for; never cleared
  bool swapping = false;  // a SwapWindow is open
  std::string outcome;    // what the last window's install did
};

Gate& gate() {
  static Gate g;
  return g;
}

// The signals besides SIGINT and SIGTERM whose default ends the process and that come from
// outside it: a closed terminal, a quit key, kill -USR1 and the like, resource limits.
// Signals of the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT) cannot be returned from; like SIGKILL they leave a swap that the next start undoes.
// SIGPIPE is ignored for good at start-up.
constexpr std::array kFixedEndingSignals = {SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                            SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                            SIGPWR,  SIGSTKFLT, SIGXCPU, SIGXFSZ};

// Such a signal during a swap is a stop like SIGTERM: the process asks itself for one, and
// the stop path waits for the install's verdict.
void stop_as_terminate(int) {
  const int saved = errno;
  ::kill(::getpid(), SIGTERM);
  errno = saved;
}

// The signals taken over for the swap; only those still at their default when it began (a
// library's own handler stays).
std::vector<int>& taken_signals() {
  static std::vector<int> taken;
  return taken;
}

template <class F>
void for_each_ending_signal(F f) {
  for (int sig : kFixedEndingSignals) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

void take_ending_signals() {
  std::vector<int>& taken = taken_signals();
  taken.clear();
  for_each_ending_signal([&](int sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
    struct sigaction sa {};
    sa.sa_handler = stop_as_terminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(sig, &sa, nullptr) == 0) taken.push_back(sig);
  });
}

// Back to the defaults, where the handler is still this one.
void give_back_ending_signals() {
  for (int sig : taken_signals()) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != stop_as_terminate) continue;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  taken_signals().clear();
}

void say(const std::string& text) {
  std::fprintf(stderr, "tarmel: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

void settle_update_before_exit() {
  Gate& g = gate();
  std::unique_lock lock(g.mu);
  g.stopping = true;
  if (!g.swapping) return;
  say("stopping while an update is being installed; waiting for it to finish first");
  // The new build has kStartWait to tell that it runs; writing and syncing the file and
  // ending a held build come on top.
  if (!g.changed.wait_for(lock, kStartWait + std::chrono::seconds(10),
                          [&] { return !g.swapping; })) {
    say("the update did not finish in time; stopping anyway");
    return;
  }
  if (!g.outcome.empty()) say(g.outcome);
}

SwapWindow::SwapWindow() {
  Gate& g = gate();
  std::lock_guard lock(g.mu);
  if (g.stopping || g.swapping) return;
  g.swapping = true;
  g.outcome.clear();
  take_ending_signals();
  open_ = true;
}

SwapWindow::~SwapWindow() {
  if (open_) close({});
}

bool SwapWindow::stop_requested() const {
  Gate& g = gate();
  std::lock_guard lock(g.mu);
  return g.stopping;
}

bool SwapWindow::hand_over() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mu);
    if (g.stopping) return false;
  }
  close({});
  return true;
}

void SwapWindow::close(const std::string& what_happened) {
  if (!open_) return;
  open_ = false;
  Gate& g = gate();
  {
    std::lock_guard lock(g.mu);
    // A stop that waits for this ends the process next: another such signal meanwhile asks
    // for the same stop instead of cutting it short.
    if (!g.stopping) give_back_ending_signals();
    g.swapping = false;
    g.outcome = what_happened;
  }
  g.changed.notify_all();
}

}  // namespace tarmel::updater
