#include "storage/store.hpp"

#include <algorithm>

#include "base/time.hpp"
#include "base/unicode.hpp"
#include "model/rows.hpp"
#include "storage/file_io.hpp"

namespace tarmel::storage {
namespace {

constexpr std::size_t kHistoryLimit = 100;
constexpr std::size_t kPreviewChars = 40;
constexpr std::string_view kMask = "••••••••";
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kNoEnvironment = "No Environment";

// The value itself up to 40 Unicode scalar values, else its first 40 and "…".
std::string preview_of(std::string_view value) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < value.size() && count < kPreviewChars) {
    pos += decode_utf8(value, pos).length;
    ++count;
  }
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

SaveError Store::save_collection_locked(Collection& c) {
  return storage::save_collection(paths_.collections_dir, c, model_.collections);
}

SaveError Store::save_environment_locked(Environment& e) {
  return storage::save_environment(paths_.environments_dir, e, model_.environments);
}

SaveError Store::save_history_locked() {
  if (!file_free_to_write(paths_.history_file, model_.history_file_kept))
    return "Lỗi ghi history: " + paths_.history_file.string() +
           " could not be loaded and is kept unchanged";
  return storage::save_history_streamed(paths_.history_file, [this](const ChunkSink& sink) {
    return history_texts_.file_pieces(model_.history, sink);
  });
}

SaveError Store::save_workspace_locked() {
  if (!file_free_to_write(paths_.workspace_file, model_.workspace_file_kept))
    return paths_.workspace_file.string() + " could not be loaded and is kept unchanged";
  return storage::save_workspace(paths_, model_.workspace);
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

void Store::collection_changed_locked(const Collection& c) {
  collection_texts_.changed(static_cast<std::size_t>(&c - model_.collections.data()));
}

namespace {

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

void Store::add_history_entry_locked(HistoryEntry entry) {
  model_.history.insert(model_.history.begin(), std::move(entry));
  if (model_.history.size() > kHistoryLimit) model_.history.resize(kHistoryLimit);
  history_texts_.pushed_front(model_.history);
}

HistoryResult Store::push_history_entry(const ApiRequest& request, const ResponseRecord* response) {
  HistoryEntry entry = make_history_entry(request, response);
  std::lock_guard lock(mu_);
  add_history_entry_locked(std::move(entry));
  HistoryResult out;
  out.save_error = save_history_locked();
  out.history = model_.history;
  return out;
}

HistoryJsonResult Store::push_history_entry_json(const ApiRequest& request,
                                                 const ResponseRecord* response) {
  HistoryEntry entry = make_history_entry(request, response);
  std::lock_guard lock(mu_);
  add_history_entry_locked(std::move(entry));
  HistoryJsonResult out;
  out.save_error = save_history_locked();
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
  Environment* target = ws.active_env_id ? find_env(envs, *ws.active_env_id) : nullptr;
  if (!target) {
    if (envs.empty()) envs.push_back(Environment::make("Local"));
    target = &envs.front();
    ws.active_env_id = target->id;
    keep_first(out.save_error, save_workspace_locked());
  }
  for (const ExtractorMatch& m : matches) {
    std::string_view name = trim(m.variable);
    if (name.empty()) continue;
    auto& vars = target->variables;
    auto found = std::find_if(vars.begin(), vars.end(),
                              [&](const EnvVar& v) { return trim(v.key) == name; });
    bool secret = m.secret;
    if (found != vars.end()) {
      found->value = m.value;
      found->enabled = true;
      found->secret = found->secret || m.secret;
      secret = found->secret;
    } else {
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
  keep_first(out.save_error, save_environment_locked(*target));
  ensure_blank_variable_row(*target);
  out.environments = envs;
  out.active_env_id = ws.active_env_id;
  return out;
}

}  // namespace tarmel::storage
