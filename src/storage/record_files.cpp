#include "storage/record_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>

#include "storage/detail/forms.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"

namespace tarmel::storage {
namespace fs = std::filesystem;
namespace {

std::mutex write_seq_mu;
std::uint64_t last_write_seq = 0;

bool file_exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

template <class Record>
std::string choose_stem(const fs::path& dir, std::string_view name, const Uuid& id,
                        const std::optional<std::string>& own_stem, std::span<const Record> others,
                        const void* self) {
  auto taken = [&](const std::string& stem) {
    if (own_stem && *own_stem == stem) return false;
    for (const auto& r : others)
      if (static_cast<const void*>(&r) != self && r.file_stem && *r.file_stem == stem) return true;
    return file_exists(dir / (stem + ".json"));
  };
  const std::string hex = id.to_string();
  std::string stem = file_stem_for(name, hex);
  if (!taken(stem)) return stem;
  const std::string long_stem = file_stem_long(name, hex);
  stem = long_stem;
  for (int n = 2; taken(stem) && n < 10000; ++n) stem = long_stem + "-" + std::to_string(n);
  return stem;
}

// Moves the record's file to its new name without ever leaving two files (or
// none) for one record: an atomic rename that refuses to replace anything.
bool move_record_file(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return false;
  (void)sync_folder(to.parent_path());
  return true;
}

template <class Record>
RecordSave save_record(const fs::path& dir, Record& r, std::span<const Record> others,
                       std::string (*text_of)(const Record&, std::uint64_t)) {
  RecordSave out;
  if (auto err = make_private_dirs(dir)) {
    out.error = "Không thể tạo thư mục " + dir.string() + ": " + *err;
    return out;
  }
  std::string stem = choose_stem(dir, r.name, r.id, r.file_stem, others, &r);
  const fs::path target = dir / (stem + ".json");
  const bool renamed = r.file_stem && *r.file_stem != stem;
  // A new name: the old file is first moved to the new one, then replaced with the
  // new content, so a crash leaves exactly one file for the record either way.
  if (renamed && move_record_file(dir / (*r.file_stem + ".json"), target)) r.file_stem = stem;
  if (auto err = write_record_file(target, [&](std::uint64_t seq) { return text_of(r, seq); })) {
    out.error = "Lỗi ghi file " + target.string() + ": " + *err;
    return out;
  }
  out.written = true;
  if (r.file_stem && *r.file_stem != stem) {
    // The move was not possible: the old file goes only now that the new one is in place.
    // One that stays is said: the answer must not claim a rename the disk does not hold whole.
    const fs::path old_file = dir / (*r.file_stem + ".json");
    if (auto err = remove_file_durable(old_file)) {
      out.error = "Không thể xóa " + old_file.string() + ": " + *err;
      out.left_stem = r.file_stem;
    }
  }
  r.file_stem = std::move(stem);
  return out;
}

template <class Record>
SaveError delete_record_file(const fs::path& dir, const Record& r) {
  // A record without a stem was never written: there is no file of its own, and
  // a stem computed from its name could be another record's file.
  if (!r.file_stem) return std::nullopt;
  const fs::path target = dir / (*r.file_stem + ".json");
  if (auto err = remove_file_durable(target))
    return "Không thể xóa " + target.string() + ": " + *err;
  return std::nullopt;
}

}  // namespace

namespace {

std::uint64_t clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return file_time_ns(now).value_or(0);
}

}  // namespace

std::uint64_t write_seq_bound() {
  constexpr std::uint64_t kCentury = 100ull * 366 * 24 * 3600 * 1'000'000'000;
  const std::uint64_t clock = clock_ns();
  return clock > kMaxWriteSeq - kCentury ? kMaxWriteSeq : clock + kCentury;
}

namespace {

// The next number, with write_seq_mu held.
std::uint64_t next_write_seq_locked(std::uint64_t clock) {
  // (At kMaxWriteSeq, 2262 by the clock, the order stands still rather than leave its range.)
  if (last_write_seq < kMaxWriteSeq) ++last_write_seq;
  if (last_write_seq < clock) last_write_seq = clock;
  return last_write_seq;
}

// The data folder's high-water mark (see open_write_order); guarded by write_seq_mu.
struct HighWater {
  fs::path file;           // none before a data folder is opened
  std::uint64_t kept = 0;  // what the file holds: numbers up to it are free
  std::string unreadable;  // why the file could not be read (empty: it could)
};
HighWater high_water;

// Numbers one raise covers: a minute of the clock, or 2^20 numbers where the order is ahead of
// the clock (there it steps by one), whichever reaches further.
constexpr std::uint64_t kHighWaterClockStep = 60ull * 1'000'000'000;
constexpr std::uint64_t kHighWaterSeqStep = std::uint64_t{1} << 20;

std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) {
  return a > kMaxWriteSeq - b ? kMaxWriteSeq : a + b;
}

// Reads the high-water file into high_water (with write_seq_mu held). A file that is missing,
// or holds anything but a number this program could have given (a torn or hand-made text, a
// number past write_seq_bound), keeps nothing: the next raise replaces it.
void read_high_water_locked() {
  ReadResult read = read_whole_file(high_water.file);
  high_water.kept = 0;
  high_water.unreadable.clear();
  if (read.status == ReadStatus::failed) {
    high_water.unreadable = read.error.empty() ? "failed" : read.error;
    return;
  }
  if (read.status != ReadStatus::ok) return;
  if (auto value = parse_write_order(read.bytes); value && *value <= write_seq_bound()) {
    high_water.kept = *value;
    if (last_write_seq < *value) last_write_seq = *value;
  }
}

// Makes sure the high-water file covers `seq` before a file carries it (write_seq_mu held). The
// file is read again first, so a raise never lowers it: where it holds a number at or above
// `seq` (given by a program that shared the folder), `seq` becomes the next number past it.
std::optional<std::string> cover_locked(std::uint64_t& seq, std::uint64_t clock) {
  if (high_water.file.empty() || seq <= high_water.kept) return std::nullopt;
  read_high_water_locked();
  if (!high_water.unreadable.empty())
    return "the write order kept in " + high_water.file.string() +
           " cannot be read: " + high_water.unreadable;
  if (seq <= high_water.kept) seq = next_write_seq_locked(clock);
  const std::uint64_t raise_to =
      std::max({capped_sum(seq, kHighWaterSeqStep), capped_sum(clock, kHighWaterClockStep),
                high_water.kept});
  if (auto err = write_file_atomic(high_water.file, write_order_text(raise_to)))
    return "the write order could not be kept in " + high_water.file.string() + ": " + *err;
  high_water.kept = raise_to;
  return std::nullopt;
}

// A file time read back after it was set: whether the file system keeps the times set.
std::atomic<bool> times_checked{false};
void check_kept_time(const fs::path& file, const struct timespec& set) {
  if (times_checked.exchange(true)) return;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return;
  if (st.st_mtim.tv_sec == set.tv_sec && st.st_mtim.tv_nsec == set.tv_nsec) return;
  std::fprintf(stderr,
               "tarmel: %s keeps the time %lld.%09ld where %lld.%09ld was set: the order of "
               "record files rests on their numbers and the write order file alone\n",
               file.c_str(), static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
               static_cast<long long>(set.tv_sec), set.tv_nsec);
}

}  // namespace

std::optional<std::uint64_t> parse_write_order(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return detail::write_seq_number(text);
}

std::string write_order_text(std::uint64_t seq) {
  return std::to_string(seq) + "\n";
}

void open_write_order(const fs::path& file) {
  std::lock_guard lock(write_seq_mu);
  high_water = HighWater{};
  high_water.file = file;
  times_checked = false;
  if (file.empty()) return;
  read_high_water_locked();
  if (!high_water.unreadable.empty())
    std::fprintf(stderr, "tarmel: %s cannot be read (%s): changes are refused until it can\n",
                 file.c_str(), high_water.unreadable.c_str());
}

void note_write_seq(std::uint64_t seq) {
  if (seq > write_seq_bound()) return;
  std::lock_guard lock(write_seq_mu);
  if (last_write_seq < seq) last_write_seq = seq;
}

std::optional<std::uint64_t> file_time_ns(const struct timespec& t) {
  constexpr std::uint64_t kNs = 1'000'000'000;
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= static_cast<long>(kNs)) return std::nullopt;
  const auto sec = static_cast<std::uint64_t>(t.tv_sec);
  if (sec > kMaxWriteSeq / kNs) return std::nullopt;
  const std::uint64_t ns = sec * kNs + static_cast<std::uint64_t>(t.tv_nsec);
  if (ns > kMaxWriteSeq) return std::nullopt;
  return ns;
}

struct timespec write_seq_time(std::uint64_t seq) {
  constexpr std::uint64_t kNs = 1'000'000'000;
  struct timespec t {};
  t.tv_sec = static_cast<std::time_t>(seq / kNs);
  t.tv_nsec = static_cast<long>(seq % kNs);
  return t;
}

struct timespec latest_time_behind(const struct timespec& t) {
  struct timespec out = t;
  if (out.tv_sec >= 0 && out.tv_sec < std::numeric_limits<std::time_t>::max()) ++out.tv_sec;
  out.tv_nsec = 999'999'999;
  return out;
}

std::optional<std::string> write_record_file(
    const fs::path& target, const std::function<std::string(std::uint64_t)>& text_of) {
  std::uint64_t seq = 0;
  {
    const std::uint64_t clock = clock_ns();
    std::lock_guard lock(write_seq_mu);
    // A file that could not be read may be readable again; what it holds comes before the number.
    if (!high_water.unreadable.empty()) read_high_water_locked();
    seq = next_write_seq_locked(clock);
    if (auto err = cover_locked(seq, clock)) return err;
  }
  const struct timespec time = write_seq_time(seq);
  if (auto err = write_file_atomic(target, text_of(seq), &time)) return err;
  check_kept_time(target, time);
  return std::nullopt;
}

std::string choose_file_stem(const fs::path& dir, std::string_view name, const Uuid& id,
                             const std::optional<std::string>& own_stem,
                             std::span<const Collection> others, const void* self) {
  return choose_stem(dir, name, id, own_stem, others, self);
}

std::string choose_file_stem(const fs::path& dir, std::string_view name, const Uuid& id,
                             const std::optional<std::string>& own_stem,
                             std::span<const Environment> others, const void* self) {
  return choose_stem(dir, name, id, own_stem, others, self);
}

RecordSave save_collection_file(const fs::path& dir, Collection& c,
                                std::span<const Collection> others) {
  return save_record<Collection>(dir, c, others, &detail::collection_file_text);
}

RecordSave save_environment_file(const fs::path& dir, Environment& e,
                                 std::span<const Environment> others) {
  return save_record<Environment>(dir, e, others, &detail::environment_file_text);
}

SaveError save_collection(const fs::path& dir, Collection& c, std::span<const Collection> others) {
  return save_collection_file(dir, c, others).error;
}

SaveError save_environment(const fs::path& dir, Environment& e,
                           std::span<const Environment> others) {
  return save_environment_file(dir, e, others).error;
}

SaveError delete_collection_file(const fs::path& dir, const Collection& c) {
  return delete_record_file(dir, c);
}

SaveError delete_environment_file(const fs::path& dir, const Environment& e) {
  return delete_record_file(dir, e);
}

SaveError save_history(const fs::path& history_file, const std::vector<HistoryEntry>& history) {
  return save_history_streamed(history_file, [&](const ChunkSink& sink) {
    return detail::history_file_pieces(history, sink);
  });
}

SaveError save_history_streamed(
    const fs::path& history_file,
    const std::function<std::optional<std::string>(const ChunkSink&)>& produce) {
  if (auto err = write_file_atomic_streamed(history_file, produce))
    return "Lỗi ghi history: " + *err;
  return std::nullopt;
}

SaveError save_workspace(const StoragePaths& paths, const WorkspacePrefs& workspace) {
  if (auto err = make_private_dirs(paths.data_dir)) return err;
  return write_file_atomic(paths.workspace_file, detail::workspace_file_text(workspace));
}

}  // namespace tarmel::storage
