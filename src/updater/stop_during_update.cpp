#include "updater/stop_during_update.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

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
    g.swapping = false;
    g.outcome = what_happened;
  }
  g.changed.notify_all();
}

}  // namespace tarmel::updater
