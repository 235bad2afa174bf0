/*
 * Moves the slow native and file-system work of the file routes onto the blocking pool. Each
 * coroutine names a job lambda, awaits run_blocking with it, and turns an exception escaping the
 * pool into a fixed outcome: an empty DialogStep, or kBackgroundTaskFailed. read_user_file_now is
 * the synchronous reader the read job calls, bounded by kMaxUserFileBytes and requiring UTF-8.
 * Without a window, dialogs are refused and the clipboard calls run inline.
 */
#include "rpc/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/unique_fd.hpp"
#include "json/utf8.hpp"
#include "rpc/json_answer.hpp"
#include "runtime/blocking.hpp"
#include "storage/file_io.hpp"

namespace tarmel::rpc {
namespace {

// The system's message for an errno value, used as the reason for each read failure except invalid
// UTF-8.
std::string errno_text(int err) {
  return std::system_category().message(err);
}

}  // namespace

boost::asio::awaitable<DialogStep> run_dialog_step(AppState& state, platform::DialogSpec spec) {
  auto native = state.native;
  // No window means no dialog: path stays empty and the reason goes to unavailable.
  if (!native->has_window())
    co_return DialogStep{std::nullopt, std::string(platform::kNoWindowDialogs)};
  // Named before the co_await, as run_blocking requires; the spec is moved into the job.
  auto job = [native, spec = std::move(spec)] { return native->run_dialog(spec); };
  platform::DialogOutcome outcome;
  try {
    outcome = co_await runtime::run_blocking(*state.blocking_pool, std::move(job));
  } catch (const std::exception&) {
    co_return DialogStep{};  // the dialog task failed: as if nothing was chosen
  }
  co_return DialogStep{std::move(outcome.path), std::move(outcome.unavailable)};
}

Result<std::string> read_user_file_now(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(errno_text(errno));
  // A directory can be opened read-only, so its mode is checked and it is refused here.
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  std::string text;
  // Only a regular file's size is used; pipes and devices skip the early check and the reserve,
  // and only the loop bounds them.
  if (S_ISREG(st.st_mode)) {
    // Refused before anything is read or reserved; a file that grows is stopped below.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxUserFileBytes) return fail(errno_text(EFBIG));
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  // The limit is 536,870,912 bytes: with 536,838,144 already read, a full 65,536-byte chunk would
  // make 536,903,680, so the read fails with EFBIG; a file of exactly the limit passes.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried; any other error ends the read with its text.
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxUserFileBytes) {
      return fail(errno_text(EFBIG));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Checked once on the whole text, so a character split across two chunks is not an error.
  if (!json::is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  return text;
}

boost::asio::awaitable<Result<std::string>> read_user_file(AppState& state,
                                                           std::filesystem::path path) {
  auto job = [path = std::move(path)] { return read_user_file_now(path); };
  try {
    co_return co_await runtime::run_blocking(*state.blocking_pool, std::move(job));
  } catch (const std::exception&) {
    co_return fail(std::string(kBackgroundTaskFailed));
  }
}

boost::asio::awaitable<std::optional<std::string>> write_user_file(AppState& state,
                                                                   std::filesystem::path path,
                                                                   std::string bytes) {
  auto job = [path = std::move(path), bytes = std::move(bytes)] {
    return storage::write_user_file_atomic(path, bytes);
  };
  try {
    co_return co_await runtime::run_blocking(*state.blocking_pool, std::move(job));
  } catch (const std::exception&) {
    co_return std::string(kBackgroundTaskFailed);
  }
}

boost::asio::awaitable<Result<std::string>> read_clipboard(AppState& state) {
  auto native = state.native;
  // Without a window the clipboard is read here on the calling coroutine, not on the pool.
  if (!native->has_window()) co_return native->clipboard_read_text();
  auto job = [native] { return native->clipboard_read_text(); };
  try {
    co_return co_await runtime::run_blocking(*state.blocking_pool, std::move(job));
  } catch (const std::exception&) {
    co_return fail(std::string(kBackgroundTaskFailed));
  }
}

boost::asio::awaitable<std::optional<std::string>> write_clipboard(AppState& state,
                                                                   std::string text) {
  auto native = state.native;
  if (!native->has_window()) co_return native->clipboard_write_text(text);
  auto job = [native, text = std::move(text)] { return native->clipboard_write_text(text); };
  try {
    co_return co_await runtime::run_blocking(*state.blocking_pool, std::move(job));
  } catch (const std::exception&) {
    co_return std::string(kBackgroundTaskFailed);
  }
}

Answer cancelled_answer() {
  return JsonAnswer().boolean("cancelled", true).finish();
}

Answer unavailable_answer(std::string_view text) {
  return JsonAnswer()
      .boolean("ok", false)
      .text("error", text)
      .boolean("unavailable", true)
      .finish();
}

std::string display_path(const std::filesystem::path& path) {
  return json::to_utf8_lossy(path.native());
}

}  // namespace tarmel::rpc
