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

std::optional<std::string> history_file_pieces(
    const std::vector<HistoryEntry>& history,
    const std::function<std::optional<std::string>(std::string_view)>& emit) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (history.empty()) return emit("[]\n");
  // Each entry is written as a one-element array: "[" + "\n  {entry}" + "\n]". The
  // middle part is byte for byte what the entry is inside the whole array, so the
  // document is "[" + parts joined by "," + "\n]".
  std::vector<HistoryEntry> one(1);
  std::string scratch;
  std::string piece = "[";
  for (std::size_t i = 0; i < history.size(); ++i) {
    const HistoryEntry& h = history[i];
    one[0].id = h.id;
    one[0].timestamp = h.timestamp;
    one[0].request = sanitize_request(h.request);
    one[0].status = h.status;
    one[0].duration_ms = h.duration_ms;
    one[0].size_bytes = h.size_bytes;
    scratch.clear();
    write_history_entries_pretty(scratch, one);
    if (i > 0) piece += ',';
    piece.append(std::string_view(scratch).substr(1, scratch.size() - 3));
    if (piece.size() >= kPiece) {
      if (auto err = emit(piece)) return err;
      piece.clear();
    }
  }
  piece += "\n]\n";
  return emit(piece);
}

std::string history_file_text(const std::vector<HistoryEntry>& history) {
  std::string out;
  (void)history_file_pieces(history, [&](std::string_view p) -> std::optional<std::string> {
    out.append(p);
    return std::nullopt;
  });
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
