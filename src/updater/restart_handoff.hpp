#pragma once
// Starting the new build after a swap while this process still runs, so that a build that
// does not start is found before this one stops. The new process tells it runs at once and
// then waits, before it reads any data, until the process that started it has ended.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarmel::updater {

// Names the descriptor of the connection to the starting process (always 3) and, after a
// ':', 32 random hexadecimal digits that the starter also puts in that connection first: a
// value inherited from another process does not come with them.
inline constexpr std::string_view kRestartVariable = "TARMEL_RESTART_FD";

// How long a new build has to tell that it runs.
inline constexpr std::chrono::seconds kStartWait{10};

// Starts `program` with `args`, this process's environment and working folder, and waits up
// to `wait` for it to tell that it runs. Then it is left waiting: the connection stays open
// in this process (closed on exec) and its end, when this process exits, lets the new one go
// on. Gives the new process's id, or why it did not start: "it could not be started: {}",
// "it exited with status {}", "it was ended by signal {}" or "it did not tell that it runs
// within {} seconds" (it is then killed and reaped in every case).
Result<pid_t> start_held_program(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds wait = kStartWait);

// Kills a program started that way and reaps it.
void stop_held_program(pid_t pid);

// The other side, first thing at start-up: when this run was started that way (descriptor 3
// is a socket made by the parent process and holds the variable's digits already), tells the
// starter it runs and waits (at most 30 s) until the starter has ended. Otherwise nothing is
// written, waited for or closed. The variable is removed either way. Call before any other
// thread exists (it changes the environment).
void wait_for_restart_handoff();

}  // namespace tarmel::updater
