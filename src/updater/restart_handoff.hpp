#pragma once
// Starting the new build after a swap while this process still runs, so that a build that
// does not start is found before this one stops. The new process tells it runs at once and
// then waits, before it reads any data, for the verdict of the process that started it and,
// once accepted, until that process has ended.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace tarmel::updater {

// Names the descriptor of the connection to the starting process (always 3) and, after a
// ':', 32 random hexadecimal digits that the starter also puts in that connection first: a
// value inherited from another process does not come with them.
inline constexpr std::string_view kRestartVariable = "TARMEL_RESTART_FD";

// How long a new build has to tell that it runs.
inline constexpr std::chrono::seconds kStartWait{10};

// A new build started that way: its process and this end of the connection.
struct HeldProgram {
  pid_t pid = -1;
  UniqueFd connection;
};

// Starts `program` with `args`, this process's environment and working folder, and waits up
// to `wait` for it to tell that it runs. Until it tells, it is ended with this process
// whatever ends it (the system kills it when this process is gone, SIGKILL included), so no
// build is left running that nobody waits for. Gives the held program, or why it did not
// start: "it could not be started: {}", "it exited with status {}", "it was ended by signal
// {}" or "it did not tell that it runs within {} seconds" (it is then killed and reaped in
// every case).
Result<HeldProgram> start_held_program(const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds wait = kStartWait);

// Tells a held program that it is accepted. Then it waits until this process has ended
// (the connection stays open in this process, closed on exec, until it does) and goes on.
// Empty when told; else how it ended (it is reaped).
std::optional<std::string> accept_held_program(HeldProgram& held);

// Kills a held program and reaps it.
void stop_held_program(HeldProgram& held);

// The other side, first thing at start-up: when this run was started that way (descriptor 3
// is a socket made by the parent process and holds the variable's digits already), tells the
// starter it runs and waits for its verdict (at most 30 s): accepted, it waits (at most 30 s
// more) until the starter has ended and returns; otherwise (the starter ended or closed the
// connection before accepting) this process ends with status 1. Without such a connection
// nothing is written, waited for or closed. The variable is removed either way. Call before
// any other thread exists (it changes the environment).
void wait_for_restart_handoff();

}  // namespace tarmel::updater
