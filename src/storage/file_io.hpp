#pragma once
// Crash-safe file primitives of the data directory.

#include <time.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarmel::storage {

// Creates `dir` and every missing parent with mode 0700. Folders that already
// exist keep their mode. Gives the OS error text on failure.
std::optional<std::string> make_private_dirs(const std::filesystem::path& dir);

// Replaces `target` with `bytes` so that a crash at any moment leaves either the
// old file or the new one: a temporary file is created next to it (mode 0600,
// O_EXCL|O_NOFOLLOW), written in full, fsync'd, renamed over the target, and the
// folder is fsync'd. Gives the OS error text on failure, and then the target is untouched: a
// write counts as done once the target is the new file (after a rename that reported a
// failure, the target is looked at), and a folder that cannot be synced after that is said
// on stderr only. A data file is never written larger than a start reads
// (max_data_file_bytes): such a write fails before the target is touched. With `mtime`, the
// file gets that modification time (a file system that refuses it keeps the clock's).
std::optional<std::string> write_file_atomic(const std::filesystem::path& target,
                                             std::string_view bytes,
                                             const struct timespec* mtime = nullptr);

// The same for a file the user chose (an export): the new file gets the usual mode (0666
// less the umask), an existing file keeps its mode, and a symbolic link is written through
// (the file it points to is replaced). A failed write leaves the old file whole.
std::optional<std::string> write_user_file_atomic(const std::filesystem::path& chosen,
                                                  std::string_view bytes);

// fsync of a folder, so that a rename or removal inside it is durable.
std::optional<std::string> sync_folder(const std::filesystem::path& dir);

// The same, with the content produced in pieces: `produce` calls the sink once
// per piece (any error it returns ends the write); nothing large is held in memory.
using ChunkSink = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> write_file_atomic_streamed(
    const std::filesystem::path& target,
    const std::function<std::optional<std::string>(const ChunkSink&)>& produce);

// Removes `path` and fsyncs its folder. A missing file is success, and so is a removal that
// reports a failure while the name is gone all the same; once the file is gone, a folder that
// cannot be synced is said on stderr only.
std::optional<std::string> remove_file_durable(const std::filesystem::path& path);

// Largest data file a start reads (larger files count as unreadable), and so the largest the
// writers above write: 1 GiB unless TARMEL_MAX_DATA_FILE_BYTES names another count of bytes.
inline constexpr std::size_t kMaxDataFileBytes = std::size_t{1} << 30;
inline constexpr const char* kMaxDataFileBytesVariable = "TARMEL_MAX_DATA_FILE_BYTES";
std::size_t max_data_file_bytes();
// Sets that bound for the whole process (at start-up, before the data files are read).
void set_max_data_file_bytes(std::size_t bytes);
// The text of a write refused for its size.
std::string too_large_to_read_back(std::size_t bound);

enum class ReadStatus { ok, missing, failed };
struct ReadResult {
  ReadStatus status = ReadStatus::failed;
  std::string bytes;
  std::string error;         // why it failed (missing or failed)
  struct timespec mtime {};  // the file's modification time (ok)
};

// Reads a whole regular file. The last component is opened without following a symlink and
// without blocking, and anything but a regular file (a folder, a named pipe, a device, a
// symlink) is refused, so that no data-file name can stall the caller. A path through
// something that is not a folder (ENOTDIR) counts as missing, like a file that is not there.
ReadResult read_whole_file(const std::filesystem::path& path,
                           std::size_t max_bytes = max_data_file_bytes());

// Renames a file that could not be loaded to "<name>.unreadable-<UTC time>" so
// that nothing overwrites it, and logs one line to stderr. Gives the new path,
// or none when the rename failed (also logged).
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path);
// The same with another word in the new name ("<name>.<word>-<UTC time>", the name cut short
// when the whole would pass the system's 255-byte limit) and another reason in the line on
// stderr ("<path> <why>; kept as <new path>"). When it fails, `failure` (if given) gets the
// OS error text.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& path,
                                               std::string_view word, std::string_view why,
                                               std::string* failure = nullptr);

// Prefix and infix of the temporary files write_file_atomic creates; the loader
// uses them to recognise leftovers of an interrupted write.
inline constexpr std::string_view kTempPrefix = ".";
inline constexpr std::string_view kTempInfix = ".tmp-";

}  // namespace tarmel::storage
