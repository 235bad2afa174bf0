// Store operations on environments, history, workspace and imported records.
#include <algorithm>
#include <utility>

#include "model/rows.hpp"
#include "storage/detail/taken_items.hpp"
#include "storage/store.hpp"

namespace tarmel::storage {

EnvironmentsResult Store::save_environment(Environment env) {
  EnvironmentsResult out;
  std::lock_guard lock(mu_);
  auto& envs = model_.environments;
  auto held =
      std::find_if(envs.begin(), envs.end(), [&](const Environment& e) { return e.id == env.id; });
  (void)settle_environment_locked(env.id, false);  // a second file is put away when it can be
  // The incoming record takes over the stored file, so a new name replaces it.
  env.file_stem = held != envs.end() ? held->file_stem : std::nullopt;
  bool written = false;
  if (held != envs.end()) {
    // Saved in place of the held record, so the held one does not count as
    // another record holding the stem.
    std::swap(*held, env);
    out.save_error = save_environment_locked(*held, &written);
    if (!written) {
      // Not written: the held record stays, with the file where the save left it.
      std::optional<std::string> stem = std::move(held->file_stem);
      std::swap(*held, env);
      held->file_stem = std::move(stem);
    }
    ensure_blank_variable_row(*held);
  } else {
    out.save_error = save_environment_locked(env, &written);
    ensure_blank_variable_row(env);
    if (written) envs.push_back(std::move(env));
  }
  out.environments = envs;
  out.active_env_id = model_.workspace.active_env_id;
  return out;
}

EnvironmentsResult Store::delete_environment(const Uuid& id) {
  EnvironmentsResult out;
  std::lock_guard lock(mu_);
  auto& envs = model_.environments;
  auto& ws = model_.workspace;
  auto it =
      std::find_if(envs.begin(), envs.end(), [&](const Environment& e) { return e.id == id; });
  if (it != envs.end()) {
    // A second file of it, or its own file, that stays would bring it back at the next start:
    // it stays in the list then.
    out.save_error = settle_environment_locked(id, true);
    const bool kept = out.save_error.has_value();
    if (!kept) out.save_error = delete_environment_file(paths_.environments_dir, *it);
    if (kept || (out.save_error && it->file_stem &&
                 read_whole_file(paths_.environments_dir / (*it->file_stem + ".json")).status !=
                     ReadStatus::missing)) {
      out.environments = envs;
      out.active_env_id = ws.active_env_id;
      return out;
    }
    envs.erase(it);
  }
  if (ws.active_env_id == id) {
    ws.active_env_id = envs.empty() ? std::nullopt : std::optional<Uuid>(envs.front().id);
    keep_first(out.save_error, save_active_environment_locked(id));
  }
  out.environments = envs;
  out.active_env_id = ws.active_env_id;
  return out;
}

WorkspaceResult Store::select_environment(const std::optional<Uuid>& id) {
  std::lock_guard lock(mu_);
  const std::optional<Uuid> before = std::exchange(model_.workspace.active_env_id, id);
  // Written also when nothing changed: the answer says whether the file holds it.
  SaveError err = save_workspace_locked();
  if (err) model_.workspace.active_env_id = before;
  return WorkspaceResult{model_.workspace.active_env_id, std::move(err)};
}

HistoryResult Store::delete_history_entry(const Uuid& id) {
  std::lock_guard lock(mu_);
  detail::Taken<HistoryEntry> taken = detail::take_by_id(model_.history, id);
  history_texts_.removed(id);
  HistoryResult out;
  out.save_error = save_history_locked();
  if (out.save_error) {
    detail::put_back(model_.history, std::move(taken));
    history_texts_.invalidate();
  }
  out.history = model_.history;
  return out;
}

HistoryResult Store::clear_history() {
  std::lock_guard lock(mu_);
  std::vector<HistoryEntry> before = std::exchange(model_.history, {});
  history_texts_.cleared();
  HistoryResult out{{}, save_history_locked()};
  if (out.save_error) {
    model_.history = std::move(before);
    history_texts_.invalidate();
    out.history = model_.history;
  }
  return out;
}

SaveError Store::save_workspace_tabs(std::vector<SavedWorkspaceTab> tabs,
                                     std::uint64_t active_tab_idx) {
  std::lock_guard lock(mu_);
  auto& ws = model_.workspace;
  std::swap(ws.open_tabs, tabs);
  const std::uint64_t idx_before = std::exchange(ws.active_tab_idx, active_tab_idx);
  SaveError err = save_workspace_locked();
  if (err) {
    std::swap(ws.open_tabs, tabs);
    ws.active_tab_idx = idx_before;
  }
  return err;
}

SaveError Store::add_collection(Collection c, CollectionList* out) {
  std::lock_guard lock(mu_);
  c.file_stem.reset();
  // Kept as its file holds it: blank rows (a key of spaces, one in the middle) are not
  // written, so they are not kept either, and the next start shows what this answer shows.
  for (auto& r : c.requests) {
    r = sanitize_request(std::move(r));
    ensure_blank_rows(r);
  }
  SaveError err = save_collection_locked(c);
  if (!err) model_.collections.push_back(std::move(c));
  if (out) *out = collections_locked();
  return err;
}

SaveError Store::add_environment(Environment e, std::vector<Environment>* out) {
  std::lock_guard lock(mu_);
  e.file_stem.reset();
  ensure_blank_variable_row(e);
  SaveError err = save_environment_locked(e);
  if (!err) model_.environments.push_back(std::move(e));
  if (out) *out = model_.environments;
  return err;
}

}  // namespace tarmel::storage
