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

namespace tarmel::updater {

// The largest package downloaded (a smaller size announced by the manifest is the limit then).
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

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
boost::asio::awaitable<Result<InstallOutcome>> install_update(
    InstallRequest request, boost::asio::thread_pool& blocking_pool, RestartPlan restart);

// The blocking part: extract the executable, swap it in and start the restart thread, or
// save the package. `running` is the program's file (none: take the fallback).
Result<InstallOutcome> apply_update_package(std::string_view package, const std::string& version,
                                            const std::optional<std::filesystem::path>& running,
                                            RestartPlan restart);

// Body of the restart thread: waits 350 ms, runs before_exit, starts `exe` with the plan's
// arguments and ends the process with status 0 whatever the start did.
[[noreturn]] void restart_after_update(const std::filesystem::path& exe,
                                       const RestartPlan& restart);

}  // namespace tarmel::updater
