#include "updater/install.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/process_exit.hpp"
#include "runtime/blocking.hpp"
#include "updater/fetch.hpp"
#include "updater/replace_exe.hpp"
#include "updater/restart_handoff.hpp"
#include "updater/sha256.hpp"
#include "updater/stop_during_update.hpp"
#include "updater/update_lock.hpp"
#include "updater/update_source.hpp"
#include "updater/zip_reader.hpp"
#include "url/url.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::updater {
namespace {

std::atomic<bool> g_installing{false};

// Holds the one-install-at-a-time flag; a swap that restarts keeps it for good.
class InstallSlot {
 public:
  InstallSlot() : held_(!g_installing.exchange(true)) {}
  ~InstallSlot() {
    if (held_ && !keep_) g_installing.store(false);
  }
  InstallSlot(const InstallSlot&) = delete;
  InstallSlot& operator=(const InstallSlot&) = delete;
  bool held() const { return held_; }
  void keep() { keep_ = true; }

 private:
  bool held_;
  bool keep_ = false;
};

}  // namespace

[[noreturn]] void restart_after_update(const RestartPlan& restart, UpdateLock lock) {
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  if (restart.before_exit) restart.before_exit();
  // Let go before the end of this process lets the new build go on, so that its start finds
  // the lock free and clears what the swap left.
  lock.release();
  platform::exit_process(0);
}

Result<InstallOutcome> apply_update_package(std::string_view package, const std::string& version,
                                            const std::optional<InstalledProgram>& program,
                                            RestartPlan restart) {
  auto entry = find_update_exe(package);
  if (!entry) return fail(entry.error());
  // One install of a program file at a time, across copies of the program: the lock beside
  // it is held from the check below to the end of the hand-off. None without `busy`: the
  // folder cannot be written to, and the package is saved instead.
  std::optional<UpdateLock> lock;
  if (program) {
    LockRefusal why{};
    lock = UpdateLock::try_take(program->path, why);
    if (!lock && why == LockRefusal::busy) return fail(std::string(kAnotherCopyInstallingText));
    if (!lock && why == LockRefusal::not_a_file) return fail(lock_not_a_file_text(program->path));
  }
  // Another copy of the program that ran from the same file has updated it since this one
  // started: that file is not this run's to replace.
  if (program && program->replaced()) return fail(std::string(kProgramReplacedText));
  SwapWindow window;
  if (lock && !window.open()) return fail("Tarmel is stopping; the update was not installed.");

  // The program is decoded straight into the new file, so the package is the only large
  // buffer held. An archive error found on the way removes that file and ends the install.
  std::optional<std::string> archive_error;
  bool whole = false;  // the entry was decoded to its end and checked
  auto write = [&](int fd) {
    auto decoded =
        decode_zip_entry(*entry, [fd](std::string_view piece) { return write_all(fd, piece); });
    if (!decoded) {
      archive_error = decoded.error();
      return false;
    }
    whole = *decoded;
    return *decoded;
  };
  const bool swapped = lock && replace_running_exe(write, program->path);
  if (archive_error) return fail(*archive_error);
  if (swapped) {
    // The new build must start before this one stops; when it does not, or when this one is
    // asked to stop meanwhile, the previous program goes back in place (said on stderr too
    // when a stop waits for it).
    const std::string name = "Tarmel v" + version;
    auto put_back = [&](const std::string& why) -> Result<InstallOutcome> {
      const bool stopping = window.stop_requested();
      const std::string text =
          restore_previous_exe(program->path)
              ? why + "; the previous program was put back" +
                    (stopping ? "." : " and keeps running.")
              : why + ", and the previous program could not be put back; it is kept as " +
                    previous_exe_path(program->path).string() + ".";
      // Let go before a waiting stop ends the process, so that the lock's file goes too.
      lock->release();
      window.close(text);
      return fail(text);
    };
    if (window.stop_requested()) return put_back(name + " was not started, as Tarmel is stopping");
    auto started = start_held_program(program->path, restart.args);
    if (!started) return put_back(name + " did not start (" + started.error() + ")");
    auto end_held = [&](const std::string& why) {
      stop_held_program(*started);
      return put_back(name + why);
    };
    const std::string stopping = " started, but was ended as Tarmel is stopping";
    if (window.stop_requested()) return end_held(stopping);
    // Accepted: the new build goes on once this process has ended, and is the program from
    // now on (the pending mark goes).
    if (auto ended = accept_held_program(*started))
      return put_back(name + " did not start (" + *ended + ")");
    if (!confirm_new_exe(program->path)) return end_held(" started, but could not be confirmed");
    if (!window.hand_over()) return end_held(stopping);
    try {
      // The lock goes with the thread: no other copy installs over the hand-off.
      std::thread([restart = std::move(restart), held = std::move(*lock)]() mutable {
        restart_after_update(restart, std::move(held));
      }).detach();
    } catch (...) {
      // No thread to end this run with: the held build goes, the previous program stays.
      stop_held_program(*started);
      (void)restore_previous_exe(program->path);
      throw;
    }
    return InstallOutcome{true, "relaunching", "Updated to " + name + ". Restarting…",
                          std::nullopt};
  }

  // No swap: the package is only saved for the user when its program is whole.
  if (!whole) {
    auto checked = decode_zip_entry(*entry, [](std::string_view) { return true; });
    if (!checked) return fail(checked.error());
  }
  auto saved = save_update_zip(package, version);
  if (!saved) return fail(saved.error());
  return InstallOutcome{true, "opened_installer",
                        "Downloaded & verified Tarmel v" + version + " to Downloads.",
                        saved->string()};
}

boost::asio::awaitable<Result<InstallOutcome>> install_update(
    InstallRequest request, boost::asio::thread_pool& blocking_pool,
    std::optional<InstalledProgram> program, RestartPlan restart) {
  InstallSlot slot;
  if (!slot.held()) co_return fail("Another update is already being installed.");

  // One reading of the address: the one checked here is the one requested.
  const bool local_allowed = update_url_override().has_value();
  auto address = url::Url::parse(request.download_url);
  if (!address || !update_address_allowed(*address, local_allowed))
    co_return fail("Update URL is not from an authorized Velquor domain.");
  const std::optional<std::string> expected = normalize_sha256(request.sha256);
  if (!expected) co_return fail("Invalid expected SHA-256 checksum in update manifest.");

  const std::uint64_t limit =
      request.size_bytes > 0 ? std::min(request.size_bytes, kMaxPackageBytes) : kMaxPackageBytes;
  FetchOptions options{std::chrono::seconds(180),
                       {},
                       static_cast<std::size_t>(limit),
                       [local_allowed](const url::Url& target) {
                         return update_address_allowed(target, local_allowed);
                       }};
  auto fetched = co_await fetch(*address, std::move(options));
  if (!fetched) co_return fail("Failed to initialize download client: " + fetched.error());
  http_client::TransferResult& r = *fetched;

  if (!r.head_received) co_return fail("Download failed: " + r.detail);
  if (r.status_code < 200 || r.status_code > 299)
    co_return fail("Download failed with HTTP " + status_with_reason(r.status_code));
  if (r.body_limit_exceeded) {
    co_return fail("Update package is too large (over " + std::to_string(limit) + " bytes).");
  }
  if (!r.ok()) co_return fail("Interrupted while downloading update: " + r.detail);

  const std::string actual = sha256_hex(r.body.view());
  if (actual != *expected) {
    co_return fail("SHA-256 integrity check failed (expected " + *expected + ", got " + actual +
                   ").");
  }
  const std::string version = sanitize_version(request.version);

  // The package moves to the blocking task; the answer is the installer's.
  auto job = [package = std::move(r.body), version, program = std::move(program),
              restart = std::move(restart)]() mutable {
    return apply_update_package(package.view(), version, program, std::move(restart));
  };
  std::optional<Result<InstallOutcome>> outcome;
  std::string panic;
  try {
    outcome.emplace(co_await runtime::run_blocking(blocking_pool, std::move(job)));
  } catch (const std::exception& e) {
    panic = e.what();
  }
  if (!outcome) co_return fail("Update installer task panicked: " + panic);
  if (outcome->ok() && (*outcome)->mode == "relaunching") slot.keep();
  co_return std::move(*outcome);
}

}  // namespace tarmel::updater
