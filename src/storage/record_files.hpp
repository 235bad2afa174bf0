#pragma once
// Writers of the data directory's files. Each gives none on success or the error
// text for the user; the in-memory model is never changed by a failure (except
// that a successful record save records the stem it wrote).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/collection.hpp"
#include "model/history.hpp"
#include "storage/file_io.hpp"
#include "storage/paths.hpp"

namespace tarmel::storage {

using SaveError = std::optional<std::string>;

// The stem a record is stored under: the short stem of its name and id, or the
// long one (all 32 id digits) when another record of `others` holds the short
// stem or a file of that stem that is not the record's own exists; a numbered
// long stem in the unlikely case that both are taken. `self` is skipped in `others`.
std::string choose_file_stem(const std::filesystem::path& dir, std::string_view name,
                             const Uuid& id, const std::optional<std::string>& own_stem,
                             std::span<const Collection> others, const void* self);
std::string choose_file_stem(const std::filesystem::path& dir, std::string_view name,
                             const Uuid& id, const std::optional<std::string>& own_stem,
                             std::span<const Environment> others, const void* self);

// The write order of record files. Every collection or environment file written gets the next
// number of one counter (kept in the file, see detail::collection_file_text), so that of two
// files holding one record the one written last is known whatever the file times say; the
// file's modification time is set to the same number (nanoseconds since 1970), so that a file
// a later start cannot read still shows its place by its time. A number is never below the
// wall clock in nanoseconds, nor at or below anything the loader noted: the number of every
// record file it read and the modification time of every record file it found, readable or
// not. A number or time more than a century past the clock (write_seq_bound) is not one this
// program gives (it was made by hand): it is read as none and noted nowhere, so the order
// always has room to go on (the bound moves with the clock, faster than writes can follow).
inline constexpr std::uint64_t kMaxWriteSeq = (std::uint64_t{1} << 63) - 1;
// The data folder keeps the highest number this program may have given in one small file
// (StoragePaths::write_order_file, decimal digits and a line end), raised with the same
// temporary-file discipline before any record file carries a number above it, a block of
// numbers at a time (a minute of the clock, or 2^20 numbers, whichever reaches further), so
// that the order does not rest on file times, which a file system may not keep as set. Read
// first at every start (open_write_order): the counter starts above it; and again at every
// raise, which never lowers it: a number the file holds at or above the one being covered (given
// by another program on the folder) moves the counter past it. A file that is missing or holds
// no such number (torn, made by hand, past write_seq_bound) keeps nothing and is replaced at the
// next raise; one that cannot be read refuses every write that needs a raise (the caller's
// save_error) until it can be read again. An empty path closes the folder's file: numbers are
// kept nowhere, as before any folder was opened.
void open_write_order(const std::filesystem::path& file);
// The number the high-water file text holds ("<digits>\n", no leading zero, at most
// kMaxWriteSeq), and the text for a number.
std::optional<std::uint64_t> parse_write_order(std::string_view text);
std::string write_order_text(std::uint64_t seq);
// Notes a number or time (in nanoseconds) found on disk; one past write_seq_bound() is ignored.
void note_write_seq(std::uint64_t seq);
// The largest number or time this program takes as its own now.
std::uint64_t write_seq_bound();
// A file time in nanoseconds since 1970, when it lies between then and kMaxWriteSeq.
std::optional<std::uint64_t> file_time_ns(const struct timespec& t);
// The modification time a record file numbered `seq` gets.
struct timespec write_seq_time(std::uint64_t seq);
// The latest time a file time `t` read back may stand for, where the file system keeps whole
// seconds (even ones on FAT) or kept its own clock's time: the last nanosecond of the second
// after t's. (A time past the range stays past it.)
struct timespec latest_time_behind(const struct timespec& t);
// Writes a record file whose text `text_of` makes with the next number of the write order (and
// its time, see above), once the high-water file covers that number; the first write of a
// start reads the time back and says on stderr when the file system did not keep it.
std::optional<std::string> write_record_file(
    const std::filesystem::path& target, const std::function<std::string(std::uint64_t)>& text_of);

// What saving a record did to its files.
struct RecordSave {
  SaveError error;       // the first failure, if any
  bool written = false;  // the record's file now holds the record
  // A new name whose old file could not be removed: the old file's stem. The record is in its
  // new file (later in the write order, so the loader prefers it); the error says why the old
  // one stays.
  std::optional<std::string> left_stem;
};

// Writes "<stem>.json" into `dir` (created 0700 when missing) in stored form,
// then removes the file of the record's previous stem, if it had another one; a removal that
// fails is an error. `others` are the records of the same kind (the record itself may be
// among them).
RecordSave save_collection_file(const std::filesystem::path& dir, Collection& c,
                                std::span<const Collection> others = {});
RecordSave save_environment_file(const std::filesystem::path& dir, Environment& e,
                                 std::span<const Environment> others = {});
// The same, giving the error alone.
SaveError save_collection(const std::filesystem::path& dir, Collection& c,
                          std::span<const Collection> others = {});
SaveError save_environment(const std::filesystem::path& dir, Environment& e,
                           std::span<const Environment> others = {});

// Removes the record's file; a record that was never written has none.
SaveError delete_collection_file(const std::filesystem::path& dir, const Collection& c);
SaveError delete_environment_file(const std::filesystem::path& dir, const Environment& e);

SaveError save_history(const std::filesystem::path& history_file,
                       const std::vector<HistoryEntry>& history);
// The same with the text made by `produce` (as write_file_atomic_streamed takes it).
SaveError save_history_streamed(
    const std::filesystem::path& history_file,
    const std::function<std::optional<std::string>(const ChunkSink&)>& produce);
SaveError save_workspace(const StoragePaths& paths, const WorkspacePrefs& workspace);

}  // namespace tarmel::storage
