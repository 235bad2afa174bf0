#pragma once
// The blocking steps of the routes that show file dialogs and read or write the user's
// files: each runs on the blocking pool and is awaited by the connection task, which holds
// no lock meanwhile.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/native_services.hpp"
#include "rpc/answer.hpp"
#include "rpc/app_state.hpp"

namespace tarmel::rpc {

inline constexpr std::string_view kReadFailedPrefix = "Không đọc được file: ";
inline constexpr std::string_view kWriteFailedPrefix = "Lỗi ghi file: ";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";
// A picked file is read whole; larger files are refused.
inline constexpr std::size_t kMaxUserFileBytes = std::size_t{512} << 20;

// The outcome of the dialog step: a path; or none (closed, or the dialog task failed);
// or, without a window, why no dialog can be shown.
struct DialogStep {
  std::optional<std::filesystem::path> path;
  std::optional<std::string> unavailable;
};

boost::asio::awaitable<DialogStep> run_dialog_step(AppState& state, platform::DialogSpec spec);

// The whole file as UTF-8 text, or the reason it could not be read.
boost::asio::awaitable<Result<std::string>> read_user_file(AppState& state,
                                                           std::filesystem::path path);
Result<std::string> read_user_file_now(const std::filesystem::path& path);

// Replaces the chosen file with `bytes` (atomically; an existing file keeps its mode); none
// on success, else the reason.
boost::asio::awaitable<std::optional<std::string>> write_user_file(AppState& state,
                                                                   std::filesystem::path path,
                                                                   std::string bytes);

// The clipboard operations, on the blocking pool (they wait for the window's thread).
boost::asio::awaitable<Result<std::string>> read_clipboard(AppState& state);
boost::asio::awaitable<std::optional<std::string>> write_clipboard(AppState& state,
                                                                   std::string text);

// {"cancelled":true}: a dialog closed without a choice, or one whose task failed.
Answer cancelled_answer();
// {"ok":false,"error":text,"unavailable":true}: no window, so the page uses its own means.
Answer unavailable_answer(std::string_view text);

// The path as display text: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tarmel::rpc
