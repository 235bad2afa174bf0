#pragma once
// Installing an update: refuse foreign addresses and malformed checksums, download the
// package, verify its SHA-256, then swap the program's file and restart, or save the package
// for the user when the swap is not possible.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "updater/installed_program.hpp"
#include "updater/update_lock.hpp"
#include "updater/zip_reader.hpp"

namespace tarmel::updater {

// The largest package downloaded (a smaller size announced by the manifest is the limit then).
inline constexpr std::uint64_t kMaxPackageBytes = kMaxUnpackedBytes;

// The refusal when the program's file is no longer the one this run started from.
inline constexpr std::string_view kProgramReplacedText =
    "The program file was replaced by another copy of Tarmel since this one started; restart "
    "Tarmel before updating.";

// The refusal when another copy of the program is installing an update to the same file.
inline constexpr std::string_view kAnotherCopyInstallingText =
    "Another copy of Tarmel is installing an update to this program file; restart Tarmel once "
    "it has finished.";

struct InstallOutcome {
  bool ok = true;
  std::string mode;  // "relaunching" or "opened_installer"
  std::string message;
  std::optional<std::string> installer_path;  // the saved package with "opened_installer"
};

struct InstallRequest {
  std::string version;
  std::string download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;  // from the manifest; 0 when unknown
};

// How the program restarts after a swap.
struct RestartPlan {
  // Runs before the process ends: stops taking RPC work and holds the store lock for good,
  // so no data file is being written when the process exits.
  std::function<void()> before_exit;
  // The arguments to start the new program with (the ones this run was started with).
  std::vector<std::string> args;
};

// The whole install. One at a time: a second call while one runs gives an error text.
// `program` is the program's file as found at start-up (none: the package is saved instead).
boost::asio::awaitable<Result<InstallOutcome>> install_update(
    InstallRequest request, boost::asio::thread_pool& blocking_pool,
    std::optional<InstalledProgram> program, RestartPlan restart);

// The blocking part: extract the executable; take the update lock beside `program` (refuse
// when another copy holds it) and refuse when `program` no longer names this run's file; swap
// it in, start the new build held back (restart_handoff.hpp) and start the restart thread,
// or, when the new build does not start or this run is asked to stop meanwhile
// (stop_during_update.hpp), put the previous program back and give the reason; or save the
// package when there is no program file or the swap is not possible.
Result<InstallOutcome> apply_update_package(std::string_view package, const std::string& version,
                                            const std::optional<InstalledProgram>& program,
                                            RestartPlan restart);

// Body of the restart thread: waits 350 ms (the answer goes out), runs before_exit, lets the
// update lock go and ends the process with status 0, which lets the new build, already
// started, go on.
[[noreturn]] void restart_after_update(const RestartPlan& restart, UpdateLock lock);

}  // namespace tarmel::updater
