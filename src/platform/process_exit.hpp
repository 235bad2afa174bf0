#pragma once

namespace tarmel::platform {

// Ends the process at once with `status` after flushing stdout and stderr. No destructors
// run, so worker threads cannot observe a half-destroyed program.
[[noreturn]] void exit_process(int status);

// A peer or reader that went away gives EPIPE instead of ending the process.
void ignore_broken_pipes();

// SIGINT and SIGTERM. Start-up clears any mask inherited from the parent; headless mode
// blocks both in the threads it starts (call before they start), installs the stop handler
// and waits for one.
void unblock_stop_signals();
void block_stop_signals();
void install_stop_handler();
// Waits until SIGINT or SIGTERM arrives, whichever thread it is delivered to; gives its number.
int wait_for_stop_signal();

}  // namespace tarmel::platform
