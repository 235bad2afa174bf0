#include "storage/detail/forms.hpp"

#include "json/utf8.hpp"
#include "model/collection_json.hpp"
#include "model/history_json.hpp"
#include "model/rows.hpp"

namespace tarmel::storage::detail {
namespace {

template <class T, class Read>
std::optional<T> read_text(std::string_view text, Read read) {
  if (!json::is_valid_utf8(text)) return std::nullopt;
  auto r = read(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::string collection_file_text(const Collection& c) {
  Collection stored;
  stored.id = c.id;
  stored.name = c.name;
  stored.description = c.description;
  stored.folders = c.folders;
  stored.requests.reserve(c.requests.size());
  for (const auto& r : c.requests) stored.requests.push_back(sanitize_request(r));
  std::string out;
  write_collection_pretty(out, stored);
  out += '\n';
  return out;
}

std::string environment_file_text(const Environment& e) {
  std::string out;
  write_environment_pretty(out, sanitize_environment(e));
  out += '\n';
  return out;
}

std::string history_file_text(const std::vector<HistoryEntry>& history) {
  std::vector<HistoryEntry> stored;
  stored.reserve(history.size());
  for (const auto& h : history) {
    HistoryEntry s{h.id, h.timestamp, sanitize_request(h.request), h.status, h.duration_ms,
                   h.size_bytes};
    stored.push_back(std::move(s));
  }
  std::string out;
  write_history_entries_pretty(out, stored);
  out += '\n';
  return out;
}

std::string workspace_file_text(const WorkspacePrefs& w) {
  WorkspacePrefs stored = w;
  for (auto& t : stored.open_tabs) t.request = sanitize_request(t.request);
  std::string out;
  write_workspace_prefs_pretty(out, stored);
  out += '\n';
  return out;
}

std::optional<Collection> read_collection(std::string_view text) {
  return read_text<Collection>(text, [](std::string_view t) { return collection_from_str(t); });
}

std::optional<Environment> read_environment(std::string_view text) {
  return read_text<Environment>(text, [](std::string_view t) { return environment_from_str(t); });
}

std::optional<std::vector<HistoryEntry>> read_history(std::string_view text) {
  return read_text<std::vector<HistoryEntry>>(
      text, [](std::string_view t) { return history_entries_from_str(t); });
}

std::optional<WorkspacePrefs> read_workspace(std::string_view text) {
  return read_text<WorkspacePrefs>(text,
                                   [](std::string_view t) { return workspace_prefs_from_str(t); });
}

}  // namespace tarmel::storage::detail
