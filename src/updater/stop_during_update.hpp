#pragma once
// A stop of the program (window closed, SIGINT/SIGTERM, and while a swap is under way every
// other signal from outside that would end it and is still at its default: SIGHUP, SIGQUIT,
// SIGUSR1, ...) while an install swaps its file and waits for the new build to tell that it
// runs: the stop waits for that install's verdict and the previous program is put back before
// the process ends, so a stop never leaves a build that did not start in place of the program.
// In window mode the web engine's JavaScript library has its own handlers for SIGUSR1 (its
// garbage collector's thread suspension) and SIGXCPU; those stay its own, so such a signal
// from outside ends the process as a crash would, and the next start settles the swap.

#include <string>

namespace tarmel::updater {

// For the stop path, before the process ends: from now on no install starts a swap; when one
// is under way it is asked to give up, and this waits until it has (at most the hand-off's
// wait and a few seconds) and says on stderr what happened.
void settle_update_before_exit();

// The install's side: held from just before the swap until the install has either handed
// the program over to the new build or put the previous one back. While it is open, the
// signals whose default would end the process at once (and that are still at that default)
// ask it for a SIGTERM instead, which the stop path handles.
class SwapWindow {
 public:
  SwapWindow();
  ~SwapWindow();
  SwapWindow(const SwapWindow&) = delete;
  SwapWindow& operator=(const SwapWindow&) = delete;

  // False when a stop came first: no swap may start.
  bool open() const { return open_; }
  // True once a stop has been asked for.
  bool stop_requested() const;
  // The verdict was that the new build runs: true when the hand-off goes on (the window
  // closes; a stop from then on just ends this process, which lets the new build go on);
  // false when a stop has been asked for, and the caller puts the previous program back.
  bool hand_over();
  // What the install did, for the waiting stop to print; the window closes.
  void close(const std::string& what_happened);

 private:
  bool open_ = false;
};

}  // namespace tarmel::updater
