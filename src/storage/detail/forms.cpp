#include "storage/detail/forms.hpp"

#include "json/utf8.hpp"
#include "model/collection_json.hpp"
#include "model/history_json.hpp"
#include "model/rows.hpp"
#include "storage/record_files.hpp"

namespace tarmel::storage::detail {
namespace {

constexpr std::string_view kWriteSeqKey = "write_seq";

// An indented object ("{\n  ...\n}") with one more last member, and the final line feed.
std::string with_write_seq(std::string object, std::uint64_t write_seq) {
  object.insert(object.size() - 2,
                ",\n  \"" + std::string(kWriteSeqKey) + "\": " + std::to_string(write_seq));
  object += '\n';
  return object;
}

template <class T, class Read>
std::optional<T> read_text(std::string_view text, Read read, std::string* why = nullptr,
                           std::string_view what = {}) {
  auto fail = [&](std::string reason) -> std::optional<T> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("begins with a byte-order mark");
  if (!json::is_valid_utf8(text)) return fail("is not valid UTF-8 text");
  auto r = read(text);
  if (!r) return fail("is not a valid " + std::string(what) + ": " + r.error().to_string());
  return std::move(*r);
}

}  // namespace

std::string collection_file_text(const Collection& c, std::uint64_t write_seq) {
  std::string out;
  write_collection_pretty(out, sanitize_collection(c));
  return with_write_seq(std::move(out), write_seq);
}

std::string environment_file_text(const Environment& e, std::uint64_t write_seq) {
  std::string out;
  write_environment_pretty(out, sanitize_environment(e));
  return with_write_seq(std::move(out), write_seq);
}

std::optional<std::uint64_t> write_seq_of(std::string_view text) {
  // Read from the end: "<key>" <ws> ":" <ws> <digits> <ws> "}" <ws>. In a text that holds one
  // valid object, a quote preceded by white space, "," or "{" opens a key, so this is the
  // object's last member and not a part of a string.
  constexpr std::string_view kWhite = " \t\r\n";
  auto skip_white = [&](std::size_t end) {
    while (end > 0 && kWhite.find(text[end - 1]) != std::string_view::npos) --end;
    return end;
  };
  std::size_t end = skip_white(text.size());
  if (end == 0 || text[end - 1] != '}') return std::nullopt;
  const std::size_t digits_end = skip_white(end - 1);
  std::size_t at = digits_end;
  while (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9') --at;
  const std::string_view digits = text.substr(at, digits_end - at);
  at = skip_white(at);
  if (at == 0 || text[at - 1] != ':') return std::nullopt;
  at = skip_white(at - 1);
  const std::string key = "\"" + std::string(kWriteSeqKey) + "\"";
  if (at < key.size() + 1 || text.substr(at - key.size(), key.size()) != key) return std::nullopt;
  const char before = text[at - key.size() - 1];
  if (before != ',' && before != '{' && kWhite.find(before) == std::string_view::npos)
    return std::nullopt;
  return write_seq_number(digits);
}

std::optional<std::uint64_t> write_seq_number(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char d : digits) {
    if (d < '0' || d > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(d - '0');
    if (n > (kMaxWriteSeq - digit) / 10) return std::nullopt;  // not a number this program gives
    n = n * 10 + digit;
  }
  return n;
}

std::string history_entry_file_part(const HistoryEntry& h) {
  // The entry is written as a one-element array: "[" + "\n  {entry}" + "\n]". The middle
  // part is byte for byte what the entry is inside the whole array.
  std::vector<HistoryEntry> one(1);
  one[0].id = h.id;
  one[0].timestamp = h.timestamp;
  one[0].request = sanitize_request(h.request);
  one[0].status = h.status;
  one[0].duration_ms = h.duration_ms;
  one[0].size_bytes = h.size_bytes;
  std::string text;
  write_history_entries_pretty(text, one);
  return text.substr(1, text.size() - 3);
}

std::string history_entry_compact(const HistoryEntry& h) {
  std::vector<HistoryEntry> one{h};
  std::string text;
  json::CompactWriter w(text);
  write_history_entries_compact(w, one);
  return text.substr(1, text.size() - 2);
}

std::optional<std::string> join_history_parts(
    std::size_t count, const std::function<void(std::size_t, std::string&)>& append_part,
    const std::function<std::optional<std::string>(std::string_view)>& emit) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (count == 0) return emit("[]\n");
  // The document is "[" + the entries' parts joined by "," + "\n]".
  std::string piece = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) piece += ',';
    append_part(i, piece);
    if (piece.size() >= kPiece) {
      if (auto err = emit(piece)) return err;
      piece.clear();
    }
  }
  piece += "\n]\n";
  return emit(piece);
}

std::optional<std::string> history_file_pieces(
    const std::vector<HistoryEntry>& history,
    const std::function<std::optional<std::string>(std::string_view)>& emit) {
  return join_history_parts(
      history.size(),
      [&](std::size_t i, std::string& out) { out += history_entry_file_part(history[i]); }, emit);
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

std::optional<Collection> read_collection(std::string_view text, std::string& why) {
  return read_text<Collection>(
      text, [](std::string_view t) { return collection_from_str(t); }, &why, "collection");
}

std::optional<Environment> read_environment(std::string_view text, std::string& why) {
  return read_text<Environment>(
      text, [](std::string_view t) { return environment_from_str(t); }, &why, "environment");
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
