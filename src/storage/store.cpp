/*
 * Implements the Store's locked steps: each public operation takes mu_, changes model_, writes the
 * affected file and takes the change back when that write fails, so the model matches the disk.
 * Collection saves go through save_collection_locked, which records in model_.stray_files the
 * files a save leaves out of step: an old name not removed, a second file with the same id, or a
 * file still holding requests the model keeps elsewhere. settle_collections_locked clears those
 * before a change. History pushes insert at the front, trim to the limit, save, and restore what
 * was trimmed on failure.
 */
#include "storage/store.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/time.hpp"
#include "base/unicode.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"
#include "storage/file_io.hpp"

namespace tarmel::storage {
namespace {

// Once an entry is added, the history is cut back to this many; the entries cut off are handed
// back so a failed save can restore them.
constexpr std::size_t kHistoryLimit = 100;
constexpr std::size_t kPreviewChars = 40;
// Shown in place of the preview of any value written into a secret variable.
constexpr std::string_view kMask = "••••••••";
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kNoEnvironment = "No Environment";

// The value itself up to 40 Unicode scalar values, else its first 40 and "…".
std::string preview_of(std::string_view value) {
  // pos advances by each decoded character's byte length. For a 45-character ASCII value the loop
  // stops at pos 40, which is short of 45, so the first 40 bytes plus the ellipsis are returned. A
  // value of exactly 40 characters ends with pos equal to its size and is returned whole.
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < value.size() && count < kPreviewChars) {
    pos += decode_utf8(value, pos).length;
    ++count;
  }
  // The whole value fit within the limit: no ellipsis.
  if (pos >= value.size()) return std::string(value);
  std::string out(value.substr(0, pos));
  out += kEllipsis;
  return out;
}

Environment* find_env(std::vector<Environment>& envs, const Uuid& id) {
  for (auto& e : envs)
    if (e.id == id) return &e;
  return nullptr;
}

// Sets a file aside again when loading could neither read it nor set it aside.
bool file_free_to_write(const std::filesystem::path& file, bool& kept) {
  // `kept` means loading left the file in place unreadable. Each write retries setting it aside
  // and clears the flag on success. While the flag stays set, the caller must not overwrite the
  // file.
  if (kept && set_aside_unreadable(file)) kept = false;
  return !kept;
}

}  // namespace

Store::Store(StoragePaths paths, StoredModel model)
    : paths_(std::move(paths)), model_(std::move(model)) {}

StoredModel Store::snapshot() {
  std::lock_guard lock(mu_);
  return model_;
}

CollectionList Store::collections() {
  std::lock_guard lock(mu_);
  return collections_locked();
}

namespace {

bool holds(const Collection& c, const Uuid& request) {
  return std::any_of(c.requests.begin(), c.requests.end(),
                     [&](const ApiRequest& r) { return r.id == request; });
}

// The request ids a collection file holds (none when it cannot be read).
std::vector<Uuid> requests_in_file(const std::filesystem::path& file) {
  // An unreadable or unparsable file yields no ids, which remember_file_locked treats as nothing
  // to remember.
  ReadResult r = read_whole_file(file);
  if (r.status != ReadStatus::ok) return {};
  if (auto c = detail::read_collection(r.bytes)) return request_ids_of(*c);
  return {};
}

// old_name marks a file a rename left behind; put_away_locked deletes such files instead of
// setting them aside.
StrayFile old_name_of(bool environment, const Uuid& id, std::string stem) {
  StrayFile s;
  s.environment = environment;
  s.record_id = id;
  s.stem = std::move(stem);
  s.old_name = true;
  return s;
}

}  // namespace

SaveError Store::save_collection_locked(Collection& c, bool* written,
                                        const std::function<void()>& undo) {
  RecordSave saved = storage::save_collection_file(paths_.collections_dir, c, model_.collections);
  if (written) *written = saved.written;
  // The undo changed `c` back, so its cached answer text must be rebuilt.
  if (!saved.written && undo) {
    undo();
    collection_texts_.changed(c.id);
  }
  auto& strays = model_.stray_files;
  // A stray with no stem, for this collection, is the record that its own file holds requests the
  // model keeps elsewhere.
  auto own = std::find_if(strays.begin(), strays.end(), [&](const StrayFile& s) {
    return !s.environment && !s.stem && s.record_id == c.id;
  });
  // A written file now matches the model, so that record is dropped. An unwritten file with no
  // undo still holds its old requests, so they are remembered.
  if (saved.written && own != strays.end()) {
    forget_stray_locked(static_cast<std::size_t>(own - strays.begin()));
  } else if (!saved.written && own == strays.end() && c.file_stem && !undo) {
    // The file keeps what it held. (A change taken back is what the file holds again: an undo
    // that cannot put it back remembers the file itself.)
    remember_file_locked(c, requests_in_file(paths_.collections_dir / (*c.file_stem + ".json")));
  }
  // The save moved the record to a new file name but could not remove the old one; it is recorded
  // for put_away_locked to delete later.
  if (saved.left_stem) strays.push_back(old_name_of(false, c.id, std::move(*saved.left_stem)));
  return saved.error;
}

SaveError Store::save_environment_locked(Environment& e, bool* written) {
  RecordSave saved =
      storage::save_environment_file(paths_.environments_dir, e, model_.environments);
  if (written) *written = saved.written;
  // Environments only track leftover old names; they hold no requests to track.
  if (saved.left_stem)
    model_.stray_files.push_back(old_name_of(true, e.id, std::move(*saved.left_stem)));
  return saved.error;
}

void Store::remember_file_locked(const Collection& c, std::vector<Uuid> in_file) {
  if (!c.file_stem) return;
  // If every request id in the file is still held by `c`, nothing stale would come back at the
  // next start, so nothing is recorded.
  std::unordered_set<Uuid> held;
  held.reserve(c.requests.size());
  for (const ApiRequest& r : c.requests) held.insert(r.id);
  if (std::none_of(in_file.begin(), in_file.end(),
                   [&](const Uuid& r) { return !held.contains(r); }))
    return;
  StrayFile s;
  s.record_id = c.id;
  s.request_ids = std::move(in_file);
  model_.stray_files.push_back(std::move(s));
}

void Store::forget_stray_locked(std::size_t index) {
  auto& strays = model_.stray_files;
  // A stray that was also reported in skipped_files loses that report too.
  if (!strays[index].reported.empty())
    std::erase_if(model_.skipped_files,
                  [&](const SkippedFile& f) { return f.file == strays[index].reported; });
  strays.erase(strays.begin() + static_cast<std::ptrdiff_t>(index));
}

SaveError Store::put_away_locked(const StrayFile& stray) {
  // Dereferences stem: only strays that name a second file or an old name may reach here.
  const auto& dir = stray.environment ? paths_.environments_dir : paths_.collections_dir;
  const std::filesystem::path file = dir / (*stray.stem + ".json");
  if (stray.old_name) {
    if (auto err = remove_file_durable(file)) return "Không thể xóa " + file.string() + ": " + *err;
    return std::nullopt;
  }
  std::string failure;
  if (set_aside(file, "duplicate",
                "holds the id of another file (" + stray.record_id.to_string() +
                    "), which is loaded in its place",
                &failure))
    return std::nullopt;
  return "Không thể xóa " + file.string() + ": " + failure;
}

SaveError Store::settle_collections_locked(std::initializer_list<Uuid> ids,
                                           std::span<const Uuid> also, bool deleting) {
  auto& strays = model_.stray_files;
  // With no strays, nothing can be out of step.
  if (strays.empty()) return std::nullopt;
  auto changed = [&](const Uuid& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  // Concerned requests are those of the changed collections plus `also`.
  std::unordered_set<Uuid> concerned(also.begin(), also.end());
  for (const Uuid& id : ids)
    if (const Collection* c = find_collection_locked(id))
      for (const ApiRequest& r : c->requests) concerned.insert(r.id);

  // Second files of the changed collections: put away now (a delete must not go ahead while
  // one stays: it would be loaded in the deleted one's place).
  SaveError first = put_away_second_files_locked(false, ids, deleting);
  // Own files that still hold a concerned request elsewhere: written again from the model.
  std::vector<Uuid> to_write;
  // Only own-file records of collections still in the model count. Such a file is rewritten when
  // its collection is changing, or when it holds a concerned request the collection no longer
  // keeps.
  for (const StrayFile& s : strays) {
    if (s.environment || s.stem) continue;
    const Collection* c = find_collection_locked(s.record_id);
    if (!c) continue;
    if (changed(c->id) ||
        std::any_of(s.request_ids.begin(), s.request_ids.end(),
                    [&](const Uuid& r) { return concerned.contains(r) && !holds(*c, r); }))
      to_write.push_back(c->id);
  }
  // Ids are gathered first because save_collection_locked may add or erase strays, which would
  // invalidate the loop above. A put-away failure stays ahead of any write failure.
  for (const Uuid& id : to_write)
    if (Collection* c = find_collection_locked(id)) keep_first(first, save_collection_locked(*c));
  return first;
}

SaveError Store::settle_environment_locked(const Uuid& id, bool deleting) {
  return put_away_second_files_locked(true, {id}, deleting);
}

SaveError Store::put_away_second_files_locked(bool environments, std::initializer_list<Uuid> ids,
                                              bool deleting) {
  SaveError first;
  auto& strays = model_.stray_files;
  // i advances only when the entry stays; forget_stray_locked erases entry i and shifts the next
  // one into it.
  for (std::size_t i = 0; i < strays.size();) {
    const StrayFile& s = strays[i];
    if (s.environment != environments || !s.stem ||
        std::find(ids.begin(), ids.end(), s.record_id) == ids.end()) {
      ++i;
      continue;
    }
    SaveError err = put_away_locked(s);
    if (!err) {
      forget_stray_locked(i);
      continue;
    }
    // A second file that stays blocks only a delete, since it would be loaded in place of the
    // deleted record.
    if (deleting) keep_first(first, std::move(err));
    ++i;
  }
  return first;
}

SaveError Store::save_history_locked() {
  // An unreadable history file is never overwritten; the push then fails and is taken back.
  if (!file_free_to_write(paths_.history_file, model_.history_file_kept))
    return "Lỗi ghi history: " + paths_.history_file.string() +
           " could not be loaded and is kept unchanged";
  // Each entry's text comes from history_texts_, which keeps texts between saves.
  return storage::save_history_streamed(paths_.history_file, [this](const ChunkSink& sink) {
    return history_texts_.file_pieces(model_.history, sink);
  });
}

SaveError Store::save_workspace_locked() {
  if (!file_free_to_write(paths_.workspace_file, model_.workspace_file_kept))
    return paths_.workspace_file.string() + " could not be loaded and is kept unchanged";
  return storage::save_workspace(paths_, model_.workspace);
}

SaveError Store::save_active_environment_locked(const std::optional<Uuid>& before) {
  // An unchanged active environment needs no workspace write.
  if (model_.workspace.active_env_id == before) return std::nullopt;
  SaveError err = save_workspace_locked();
  if (err) model_.workspace.active_env_id = before;
  return err;
}

SaveError Store::Txn::delete_collection_file(const Collection& c) {
  return storage::delete_collection_file(paths.collections_dir, c);
}

SaveError Store::Txn::delete_environment_file(const Environment& e) {
  return storage::delete_environment_file(paths.environments_dir, e);
}

Collection* Store::find_collection_locked(const Uuid& id) {
  for (auto& c : model_.collections)
    if (c.id == id) return &c;
  return nullptr;
}

void Store::put_back_locked(Collection before) {
  // The collection's file stays where its last save left it, so the current stem replaces the one
  // in `before`.
  Collection* now = find_collection_locked(before.id);
  if (!now) return;
  before.file_stem = std::move(now->file_stem);
  *now = std::move(before);
  collection_changed_locked(*now);
}

void Store::collection_changed_locked(const Collection& c) {
  // The index comes from the collection's address, so `c` must be an element of
  // model_.collections.
  collection_texts_.changed(static_cast<std::size_t>(&c - model_.collections.data()));
}

namespace {

// Status, duration and size keep their defaults when there was no response.
HistoryEntry make_history_entry(const ApiRequest& request, const ResponseRecord* response) {
  HistoryEntry entry;
  entry.id = Uuid::new_v4();
  entry.timestamp = now_local();
  entry.request = sanitize_request(request);
  ensure_blank_rows(entry.request);
  if (response) {
    entry.status = response->status;
    entry.duration_ms = response->duration_ms;
    entry.size_bytes = response->size_bytes;
  }
  return entry;
}

}  // namespace

std::vector<HistoryEntry> Store::add_history_entry_locked(HistoryEntry entry) {
  auto& history = model_.history;
  // Newest first. Example: with 100 entries the insert makes 101, the cut is at 100, and dropped
  // holds the single oldest entry.
  history.insert(history.begin(), std::move(entry));
  std::vector<HistoryEntry> dropped;
  if (history.size() > kHistoryLimit) {
    const auto cut = history.begin() + static_cast<std::ptrdiff_t>(kHistoryLimit);
    dropped.assign(std::make_move_iterator(cut), std::make_move_iterator(history.end()));
    history.erase(cut, history.end());
  }
  // The text cache only needs to learn of one entry added at the front.
  history_texts_.pushed_front(history);
  return dropped;
}

// Removes the front entry and appends the dropped ones at the end, restoring the earlier order.
// The cache is cleared because this is more than a front push.
void Store::undo_history_entry_locked(std::vector<HistoryEntry> dropped) {
  auto& history = model_.history;
  history.erase(history.begin());
  history.insert(history.end(), std::make_move_iterator(dropped.begin()),
                 std::make_move_iterator(dropped.end()));
  history_texts_.invalidate();
}

HistoryResult Store::push_history_entry(const ApiRequest& request, const ResponseRecord* response) {
  // The entry (new id, clock read, request copy) is built before the lock is taken.
  HistoryEntry entry = make_history_entry(request, response);
  std::lock_guard lock(mu_);
  std::vector<HistoryEntry> dropped = add_history_entry_locked(std::move(entry));
  HistoryResult out;
  out.save_error = save_history_locked();
  // After a failed save, the history is again what history.json holds.
  if (out.save_error) undo_history_entry_locked(std::move(dropped));
  out.history = model_.history;
  return out;
}

HistoryJsonResult Store::push_history_entry_json(const ApiRequest& request,
                                                 const ResponseRecord* response) {
  HistoryEntry entry = make_history_entry(request, response);
  std::lock_guard lock(mu_);
  std::vector<HistoryEntry> dropped = add_history_entry_locked(std::move(entry));
  HistoryJsonResult out;
  out.save_error = save_history_locked();
  if (out.save_error) undo_history_entry_locked(std::move(dropped));
  history_texts_.append_compact(out.history_json, model_.history);
  return out;
}

std::optional<Environment> Store::active_environment() {
  std::lock_guard lock(mu_);
  if (!model_.workspace.active_env_id) return std::nullopt;
  if (Environment* e = find_env(model_.environments, *model_.workspace.active_env_id)) return *e;
  return std::nullopt;
}

NamedEnvironment Store::environment_by_id(const std::optional<Uuid>& id) {
  // No id needs no lookup and no lock.
  if (!id) return {std::string(kNoEnvironment), std::nullopt};
  std::lock_guard lock(mu_);
  if (Environment* e = find_env(model_.environments, *id)) return {e->name, *e};
  return {std::string(kNoEnvironment), std::nullopt};
}

EnvUpsertResult Store::upsert_env_vars(const std::vector<ExtractorMatch>& matches) {
  EnvUpsertResult out;
  std::lock_guard lock(mu_);
  auto& envs = model_.environments;
  auto& ws = model_.workspace;
  // When the active id names no environment, the first one is used. If there is none, a new
  // "Local" environment is made and becomes active.
  Environment* target = ws.active_env_id ? find_env(envs, *ws.active_env_id) : nullptr;
  const std::optional<Uuid> active_before = ws.active_env_id;
  bool made = false;
  if (!target) {
    if (envs.empty()) {
      envs.push_back(Environment::make("Local"));
      made = true;
    }
    target = &envs.front();
    ws.active_env_id = target->id;
  }
  // Kept so the variables can be restored when the environment file is not written.
  std::vector<EnvVar> variables_before = target->variables;
  for (const ExtractorMatch& m : matches) {
    // Names are compared trimmed; a match with a blank name is skipped.
    std::string_view name = trim(m.variable);
    if (name.empty()) continue;
    auto& vars = target->variables;
    auto found = std::find_if(vars.begin(), vars.end(),
                              [&](const EnvVar& v) { return trim(v.key) == name; });
    bool secret = m.secret;
    // An existing variable gets the value and is enabled. Secret stays set once either side marked
    // it.
    if (found != vars.end()) {
      found->value = m.value;
      found->enabled = true;
      found->secret = found->secret || m.secret;
      secret = found->secret;
    } else {
      // Blank rows are removed before appending, so the new variable does not follow an empty row;
      // ensure_blank_variable_row adds one back at the end.
      std::erase_if(vars, [](const EnvVar& v) { return is_blank_row(v); });
      EnvVar v;
      v.key = std::string(name);
      v.value = m.value;
      v.secret = m.secret;
      vars.push_back(std::move(v));
    }
    ensure_blank_variable_row(*target);
    // A value written into a secret variable is masked, whoever marked it secret.
    out.extracted.push_back(
        ExtractedVar{std::string(name), secret ? std::string(kMask) : preview_of(m.value), secret});
  }
  bool written = false;
  keep_first(out.save_error, save_environment_locked(*target, &written));
  // A made environment is the only one in the list. Unwritten, it is removed and the earlier
  // active id comes back. An existing environment just gets its old variables back.
  if (!written && made) {
    envs.pop_back();  // never written: not there
    ws.active_env_id = active_before;
  } else if (!written) {
    target->variables = std::move(variables_before);
  }
  // After the pop_back the list may be empty and `target` would dangle.
  if (!envs.empty()) ensure_blank_variable_row(*target);
  // The workspace names the active environment once its file is there.
  keep_first(out.save_error, save_active_environment_locked(active_before));
  out.environments = envs;
  out.active_env_id = ws.active_env_id;
  return out;
}

}  // namespace tarmel::storage
