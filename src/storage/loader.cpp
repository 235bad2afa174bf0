#include "storage/loader.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/name_order.hpp"
#include "storage/record_files.hpp"
#include "storage/seed.hpp"

namespace tarmel::storage {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLegacySeparator = " / ";

// The file name as text for messages: raw bytes that are not UTF-8 become U+FFFD.
std::string display_name(std::string_view raw) {
  std::string out;
  for (std::size_t pos = 0; pos < raw.size();) {
    Utf8Char ch = decode_utf8(raw, pos);
    append_utf8(out, ch.value);
    pos += ch.length;
  }
  return out;
}

// Where a loaded record file stands in the write order: its write_seq (none in a file this
// program did not number) and its modification time.
struct WritePlace {
  std::optional<std::uint64_t> seq;
  timespec mtime{};
};

// Every record file found counts for the write order, also one that cannot be read: its time
// is where this program put its number (see write_record_file), so later writes come after it.
// The number of a file that cannot be read is not known, only its time, and a file system may
// not keep the time that was set: one of whole seconds cuts the finer part (FAT keeps even
// seconds only), and one that refused it keeps its own clock's, which may lag the number by a
// tick. So that time counts as the end of the two seconds it may stand for, whatever the clock
// says: a number a little too high costs nothing, one too low would give a later write a
// lower number than the file it follows.
void note_file_time(const fs::path& file, const ReadResult& read) {
  struct stat st {};
  if (read.status == ReadStatus::ok) {
    st.st_mtim = read.mtime;
  } else if (::lstat(file.c_str(), &st) != 0) {
    return;
  } else {
    st.st_mtim = latest_time_behind(st.st_mtim);
  }
  if (auto ns = file_time_ns(st.st_mtim)) note_write_seq(*ns);
}
// The place of each loaded record file, by stem.
using WritePlaces = std::unordered_map<std::string, WritePlace>;

template <class Record>
std::vector<Record> load_records(const fs::path& dir, std::string_view folder,
                                 std::optional<Record> (*read)(std::string_view, std::string&),
                                 std::vector<SkippedFile>& skipped, WritePlaces& places) {
  std::vector<Record> out;
  for (const RecordFile& f : list_record_files(dir)) {
    ReadResult file = read_whole_file(dir / f.name);
    note_file_time(dir / f.name, file);
    std::string why;
    std::optional<Record> rec;
    if (file.status == ReadStatus::ok) {
      rec = read(file.bytes, why);
    } else if (file.status == ReadStatus::failed) {
      why = "cannot be read: " + file.error;
    } else {
      continue;  // gone since the listing
    }
    if (!rec) {
      SkippedFile s{std::string(folder) + "/" + display_name(f.name), std::move(why)};
      std::fprintf(stderr, "tarmel: skipped %s: %s\n", s.file.c_str(), s.reason.c_str());
      skipped.push_back(std::move(s));
      continue;
    }
    WritePlace place{detail::write_seq_of(file.bytes), file.mtime};
    if (place.seq && *place.seq > write_seq_bound()) place.seq.reset();  // made by hand
    if (place.seq) note_write_seq(*place.seq);  // later writes come after every file read
    places[f.stem] = place;
    rec->file_stem = f.stem;  // raw bytes, so the next save replaces this very file
    out.push_back(std::move(*rec));
  }
  return out;
}

// A file time as a place in the write order: nanoseconds since 1970; a time before 1970 or
// past what this program takes as its own (see write_seq_bound) is no place, the first one.
std::uint64_t time_place(const timespec& t) {
  const std::uint64_t ns = file_time_ns(t).value_or(0);
  return ns > write_seq_bound() ? 0 : ns;
}

// The write order: numbered files by their numbers. A file without a number was written by an
// older version (which put its files in write order by their times, each after every file it
// had read) or by hand: against a numbered file, its time is compared with the numbered file's
// place, its number or its time, whichever is later (this program's numbers are times, each
// past every file time it had seen, so a file it had read comes first; a number of a version
// that counted from 1 leaves the time to decide). Equal places go to the numbered file. Files
// without a number, or copies with one number, by their modification times.
bool written_before(const WritePlace& a, const WritePlace& b) {
  if (a.seq && b.seq && *a.seq != *b.seq) return *a.seq < *b.seq;
  if (a.seq.has_value() != b.seq.has_value()) {
    auto place = [](const WritePlace& p) {
      return p.seq ? std::max(*p.seq, time_place(p.mtime)) : time_place(p.mtime);
    };
    if (place(a) != place(b)) return place(a) < place(b);
    return b.seq.has_value();
  }
  return a.mtime.tv_sec < b.mtime.tv_sec ||
         (a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec < b.mtime.tv_nsec);
}

// What the start could not repair: said on the page (skipped_files) and remembered by the store.
void report_stray(StoredModel& m, StrayFile stray, std::string file, std::string reason) {
  stray.reported = file;
  m.skipped_files.push_back(SkippedFile{std::move(file), std::move(reason)});
  m.stray_files.push_back(std::move(stray));
}

// One record id in two files (a rename cut short between writing the new file and removing
// the old one, or one whose old file could not be removed; or a copied file) is kept once: the
// record of the file written last (see written_before), of equal places the one first in
// display order. It runs before the start rewrites anything (a migration, a repair), so that
// only what earlier runs wrote decides. The other file is set aside as "<name>.duplicate-<UTC
// time>", so that it is neither lost nor loaded again. One that cannot be set aside is left
// out all the same (one id, one record) and reported; the store sets it aside before the
// record can be deleted, so that it never comes back in the deleted one's place.
template <class Record>
void set_aside_twins(const fs::path& dir, std::string_view folder, std::vector<Record>& list,
                     const WritePlaces& places, StoredModel& m) {
  auto place_of = [&](const Record& r) {
    auto t = r.file_stem ? places.find(*r.file_stem) : places.end();
    return t == places.end() ? WritePlace{} : t->second;
  };
  std::unordered_map<Uuid, std::size_t> keeper;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto [k, fresh] = keeper.try_emplace(list[i].id, i);
    if (!fresh && written_before(place_of(list[k->second]), place_of(list[i]))) k->second = i;
  }
  if (keeper.size() == list.size()) return;
  std::vector<Record> kept;
  kept.reserve(keeper.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Record& r = list[i];
    if (keeper.at(r.id) == i) {
      kept.push_back(std::move(r));
      continue;
    }
    if (!r.file_stem) continue;  // loaded records all have their stem
    const fs::path file = dir / (*r.file_stem + ".json");
    const std::string why = "holds the id of another " + std::string(folder) + " file (" +
                            r.id.to_string() + "), which is loaded in its place";
    std::string failure;
    if (set_aside(file, "duplicate", why, &failure)) continue;
    StrayFile stray;
    stray.environment = std::is_same_v<Record, Environment>;
    stray.record_id = r.id;
    stray.stem = r.file_stem;
    report_stray(m, std::move(stray),
                 std::string(folder) + "s/" + display_name(*r.file_stem + ".json"),
                 why + "; it could not be set aside: " + failure);
  }
  list = std::move(kept);
}

// The id a request copy gets when it differs from the copy kept under its id: the same for the
// same copy in the same collection at every start (so that a repair that could not be written
// gives the same ids again), unless that id is taken.
Uuid id_for_copy(const Uuid& request, const Uuid& collection,
                 const std::unordered_set<Uuid>& taken) {
  Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i)
    id.bytes[i] = static_cast<std::uint8_t>(request.bytes[i] ^ collection.bytes[15 - i] ^ 0x5a);
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  while (taken.contains(id)) id = Uuid::new_v4();
  return id;
}

// Equal but for where they are: the two copies a move cut short leaves.
bool same_but_placement(const ApiRequest& a, const ApiRequest& b) {
  if (a.folder_path == b.folder_path) return a == b;
  ApiRequest moved = b;
  moved.folder_path = a.folder_path;
  return a == moved;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// A request id held by two collections is kept once under its id: in the collection met first
// in display order. A later copy equal to it but for its place (a move between them cut short)
// is left out; a copy that differs (an edit saved where another tab had moved the request
// from) is kept too, under an id of its own, so that no saved content is dropped. Every file
// so changed is written again before anything is served, so that disk and memory agree: a
// stale copy left on disk would come back at the next start and undo what was done to the
// kept one. One line on stderr per file; a file that cannot be written is reported and
// remembered for the store.
void repair_requests_held_twice(const fs::path& dir, StoredModel& m) {
  std::unordered_set<Uuid> all;
  for (const Collection& c : m.collections)
    for (const ApiRequest& r : c.requests) all.insert(r.id);
  // The copy kept under each id so far (in collections already done, which do not change).
  std::unordered_map<Uuid, const ApiRequest*> kept;
  for (Collection& c : m.collections) {
    std::vector<Uuid> on_disk;
    for (const ApiRequest& r : c.requests) on_disk.push_back(r.id);
    std::unordered_set<Uuid> own;
    std::vector<std::string> dropped, renewed;
    std::erase_if(c.requests, [&](ApiRequest& r) {
      auto first = own.contains(r.id) ? kept.end() : kept.find(r.id);
      if (first == kept.end()) {
        own.insert(r.id);
        return false;
      }
      if (same_but_placement(*first->second, r)) {
        dropped.push_back(r.id.to_string());
        return true;
      }
      const Uuid fresh = id_for_copy(r.id, c.id, all);
      all.insert(fresh);
      renewed.push_back(r.id.to_string() + " as " + fresh.to_string());
      r.id = fresh;
      own.insert(fresh);
      return false;
    });
    for (const ApiRequest& r : c.requests) kept.try_emplace(r.id, &r);
    if ((dropped.empty() && renewed.empty()) || !c.file_stem) continue;
    // Rewritten in place, under the name it has: only its content was wrong.
    const std::string file = "collections/" + display_name(*c.file_stem + ".json");
    if (auto err = write_record_file(dir / (*c.file_stem + ".json"), [&](std::uint64_t seq) {
          return detail::collection_file_text(c, seq);
        })) {
      std::vector<std::string> all_ids = dropped;
      all_ids.insert(all_ids.end(), renewed.begin(), renewed.end());
      std::string reason = "holds requests also held by another collection (" + joined(all_ids) +
                           "); " + (renewed.empty() ? "left out in memory, " : "") +
                           "the file could not be repaired: " + *err;
      std::fprintf(stderr, "tarmel: %s %s\n", file.c_str(), reason.c_str());
      StrayFile stray;
      stray.record_id = c.id;
      stray.request_ids = std::move(on_disk);
      report_stray(m, std::move(stray), file, std::move(reason));
      continue;
    }
    if (!dropped.empty())
      std::fprintf(stderr,
                   "tarmel: repaired %s: left out requests also held by another collection: %s\n",
                   file.c_str(), joined(dropped).c_str());
    if (!renewed.empty())
      std::fprintf(stderr,
                   "tarmel: repaired %s: requests that differ from their copy in another "
                   "collection are kept under new ids: %s\n",
                   file.c_str(), joined(renewed).c_str());
  }
}

bool only_white_space(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Reads history.json or workspace.json. A file that exists but does not load is
// set aside; `kept` is set when that fails too, so that nothing overwrites it.
template <class T>
std::optional<T> load_single(const fs::path& file, std::optional<T> (*read)(std::string_view),
                             bool& kept) {
  ReadResult r = read_whole_file(file);
  if (r.status == ReadStatus::missing) return std::nullopt;
  if (r.status == ReadStatus::ok) {
    if (std::optional<T> v = read(r.bytes)) return v;
    if (only_white_space(r.bytes)) return std::nullopt;  // nothing to keep
  }
  // Only a file that is there is kept from being overwritten.
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  if (!set_aside_unreadable(file)) kept = true;
  return std::nullopt;
}

bool is_temp_file_name(std::string_view name) {
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
  std::size_t infix = name.rfind(kTempInfix);
  if (infix == std::string_view::npos || infix < 6) return false;
  if (name.substr(infix - 5, 5) != ".json") return false;
  std::string_view suffix = name.substr(infix + kTempInfix.size());
  if (suffix.size() != 12) return false;
  return suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void remove_temp_files_in(const fs::path& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
  if (!d) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d.get())) {
    if (!is_temp_file_name(e->d_name)) continue;
    struct stat st {};
    fs::path p = dir / e->d_name;
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) doomed.push_back(p.string());
  }
  for (const auto& p : doomed) ::unlink(p.c_str());
}

}  // namespace

bool migrate_legacy_name(ApiRequest& request) {
  if (!request.folder_path.empty()) return false;
  std::string_view name = request.name;
  if (name.find(kLegacySeparator) == std::string_view::npos) return false;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = name.find(kLegacySeparator, start);
    std::string_view piece =
        trim(name.substr(start, at == std::string_view::npos ? at : at - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + kLegacySeparator.size();
  }
  if (pieces.size() < 2) return false;
  request.name = std::move(pieces.back());
  pieces.pop_back();
  request.folder_path = std::move(pieces);
  return true;
}

void remove_leftover_temp_files(const StoragePaths& paths) {
  remove_temp_files_in(paths.data_dir);
  remove_temp_files_in(paths.collections_dir);
  remove_temp_files_in(paths.environments_dir);
}

StoredModel load_app_state(const StoragePaths& paths) {
  StoredModel m;
  open_write_order(paths.write_order_file);  // before anything is numbered
  remove_leftover_temp_files(paths);

  // The whole listing is taken before any re-save, so a migrated collection is
  // never met twice; and a record in two files is settled before anything is rewritten.
  WritePlaces places;
  m.collections = load_records<Collection>(paths.collections_dir, "collections",
                                           &detail::read_collection, m.skipped_files, places);
  sort_by_name(m.collections);
  set_aside_twins(paths.collections_dir, "collection", m.collections, places, m);
  for (Collection& c : m.collections) {
    bool migrated = false;
    for (ApiRequest& r : c.requests) {
      migrated = migrate_legacy_name(r) || migrated;
      ensure_blank_rows(r);
    }
    if (!migrated) continue;
    // An old file that stays beside the new one is older: the next start loads the new one.
    const std::optional<std::string> read_from = c.file_stem;
    RecordSave saved = save_collection_file(paths.collections_dir, c, m.collections);
    if (saved.left_stem) {
      StrayFile stray;
      stray.record_id = c.id;
      stray.stem = saved.left_stem;
      stray.old_name = true;
      report_stray(m, std::move(stray), "collections/" + display_name(*read_from + ".json"),
                   "an older copy of " + c.id.to_string() + ": " + *saved.error);
    }
  }
  repair_requests_held_twice(paths.collections_dir, m);

  places.clear();
  m.environments = load_records<Environment>(paths.environments_dir, "environments",
                                             &detail::read_environment, m.skipped_files, places);
  for (Environment& e : m.environments) ensure_blank_variable_row(e);
  sort_by_name(m.environments);
  set_aside_twins(paths.environments_dir, "environment", m.environments, places, m);

  if (auto h = load_single<std::vector<HistoryEntry>>(paths.history_file, &detail::read_history,
                                                      m.history_file_kept)) {
    m.history = std::move(*h);
    for (HistoryEntry& e : m.history) ensure_blank_rows(e.request);
  }
  if (auto w = load_single<WorkspacePrefs>(paths.workspace_file, &detail::read_workspace,
                                           m.workspace_file_kept)) {
    m.workspace = std::move(*w);
    for (SavedWorkspaceTab& t : m.workspace.open_tabs) ensure_blank_rows(t.request);
  }

  if (!finish_pending_seed(paths, m) && m.collections.empty() && m.environments.empty())
    seed_first_run(paths, m);
  return m;
}

}  // namespace tarmel::storage
