#include "storage/loader.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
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

template <class Record>
std::vector<Record> load_records(const fs::path& dir, std::string_view folder,
                                 std::optional<Record> (*read)(std::string_view, std::string&),
                                 std::vector<SkippedFile>& skipped) {
  std::vector<Record> out;
  for (const RecordFile& f : list_record_files(dir)) {
    ReadResult file = read_whole_file(dir / f.name);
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
    rec->file_stem = f.stem;  // raw bytes, so the next save replaces this very file
    out.push_back(std::move(*rec));
  }
  return out;
}

// One record id in two files (a rename whose old file could not be moved aside, cut short
// between writing the new file and removing the old one; or a copied file) is kept once: the
// record first in display order. The other file is set aside as "<name>.duplicate-<UTC time>",
// so that it is neither lost nor loaded again: left in the list it would share the id, every
// change and delete would reach only the first of the two, and the other would stay for good.
template <class Record>
void set_aside_twins(const fs::path& dir, std::string_view folder, std::vector<Record>& list) {
  std::unordered_set<Uuid> seen;
  std::erase_if(list, [&](const Record& r) {
    if (seen.insert(r.id).second || !r.file_stem) return false;
    const fs::path file = dir / (*r.file_stem + ".json");
    const std::string why = "holds the id of another " + std::string(folder) + " file (" +
                            r.id.to_string() + "), which is loaded in its place";
    // When it cannot be set aside it stays in the list, as it stays on disk.
    return set_aside(file, "duplicate", why).has_value();
  });
}

// A request id held by two collections (a move between them cut short after the target was
// written) is kept once: in the collection met first in display order. Every later collection
// that holds it is written again without it, before anything is served, so that disk and
// memory agree: a stale copy left on disk would come back at the next start and undo what was
// done to the kept one (a delete, a rename, a move). One line on stderr per file rewritten.
void repair_requests_held_twice(const fs::path& dir, std::vector<Collection>& collections) {
  std::unordered_set<Uuid> seen;
  for (Collection& c : collections) {
    std::unordered_set<Uuid> own;
    std::string dropped;
    std::erase_if(c.requests, [&](const ApiRequest& r) {
      if (!own.contains(r.id) && seen.contains(r.id)) {
        if (!dropped.empty()) dropped += ", ";
        dropped += r.id.to_string();
        return true;
      }
      own.insert(r.id);
      return false;
    });
    seen.insert(own.begin(), own.end());
    if (dropped.empty() || !c.file_stem) continue;  // loaded records all have their stem
    // Rewritten in place, under the name it has: only its content was wrong.
    const std::string file = "collections/" + display_name(*c.file_stem + ".json");
    if (auto err =
            write_file_atomic(dir / (*c.file_stem + ".json"), detail::collection_file_text(c))) {
      std::fprintf(stderr,
                   "tarmel: %s holds requests also held by another collection (%s); "
                   "left out in memory, the file could not be repaired: %s\n",
                   file.c_str(), dropped.c_str(), err->c_str());
    } else {
      std::fprintf(stderr,
                   "tarmel: repaired %s: left out requests also held by another collection: %s\n",
                   file.c_str(), dropped.c_str());
    }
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
  remove_leftover_temp_files(paths);

  // The whole listing is taken before any re-save, so a migrated collection is
  // never met twice.
  m.collections = load_records<Collection>(paths.collections_dir, "collections",
                                           &detail::read_collection, m.skipped_files);
  for (Collection& c : m.collections) {
    bool migrated = false;
    for (ApiRequest& r : c.requests) {
      migrated = migrate_legacy_name(r) || migrated;
      ensure_blank_rows(r);
    }
    if (migrated) (void)save_collection(paths.collections_dir, c, m.collections);
  }
  sort_by_name(m.collections);
  set_aside_twins(paths.collections_dir, "collection", m.collections);
  repair_requests_held_twice(paths.collections_dir, m.collections);

  m.environments = load_records<Environment>(paths.environments_dir, "environments",
                                             &detail::read_environment, m.skipped_files);
  for (Environment& e : m.environments) ensure_blank_variable_row(e);
  sort_by_name(m.environments);
  set_aside_twins(paths.environments_dir, "environment", m.environments);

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
