#pragma once

namespace tarmel::platform {

// Ends the process at once with `status` after flushing stdout and stderr. No destructors
// run, so worker threads cannot observe a half-destroyed program.
[[noreturn]] void exit_process(int status);

// A peer or reader that went away gives EPIPE instead of ending the process.
void ignore_broken_pipes();

// SIGINT and SIGTERM. Start-up clears any mask inherited from the parent; headless mode
// blocks both in every thread (call before threads start) and waits for one.
void unblock_stop_signals();
void block_stop_signals();
// Waits until SIGINT or SIGTERM arrives (they must be blocked); gives its number.
int wait_for_stop_signal();

}  // namespace tarmel::platform
