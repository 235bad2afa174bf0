/*
 * Caches each history entry's JSON texts so saves and answers reuse them. texts_of renders an
 * entry's two forms once, and the change hooks (pushed_front, removed, cleared) keep the cache in
 * step with the list. Before every use, sync compares ids and rebuilds the cache if they differ.
 * file_pieces and append_compact take kept texts and render the rest afresh. compact_bytes_ tracks
 * the total of the kept compact texts.
 */
#include "storage/history_texts.hpp"

#include "storage/detail/forms.hpp"

namespace tarmel::storage {

HistoryTexts::Texts HistoryTexts::texts_of(const HistoryEntry& e) {
  Texts t;
  t.id = e.id;
  t.file_part = detail::history_entry_file_part(e);
  t.compact = detail::history_entry_compact(e);
  // Both forms count together: 20 KiB plus 15 KiB is over 32 KiB, so both are emptied and the
  // entry is rendered on each use.
  t.kept = t.file_part.size() + t.compact.size() <= kKeptEntryBytes;
  if (!t.kept) {
    t.file_part = std::string();
    t.compact = std::string();
  }
  return t;
}

void HistoryTexts::invalidate() {
  texts_.clear();
  compact_bytes_ = 0;
  valid_ = false;
}

void HistoryTexts::drop_back() {
  compact_bytes_ -= texts_.back().compact.size();
  texts_.pop_back();
}

void HistoryTexts::pushed_front(const std::vector<HistoryEntry>& history) {
  // An invalid cache cannot be patched, and an empty list after a push cannot line up, so both
  // forget everything.
  if (!valid_ || history.empty()) return invalidate();
  texts_.push_front(texts_of(history.front()));
  // The list was trimmed at its oldest end, so dropping from the back keeps the two the same
  // length.
  compact_bytes_ += texts_.front().compact.size();
  while (texts_.size() > history.size()) drop_back();
}

void HistoryTexts::removed(const Uuid& id) {
  if (!valid_) return;
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (it->id == id) {
      compact_bytes_ -= it->compact.size();
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
}

void HistoryTexts::cleared() {
  invalidate();
  valid_ = true;
}

void HistoryTexts::sync(const std::vector<HistoryEntry>& history) {
  // A valid cache counts only if every position holds the same id; any mismatch rebuilds it all.
  bool lined_up = valid_ && texts_.size() == history.size();
  for (std::size_t i = 0; lined_up && i < history.size(); ++i)
    lined_up = texts_[i].id == history[i].id;
  if (lined_up) return;
  invalidate();
  for (const HistoryEntry& e : history) {
    texts_.push_back(texts_of(e));
    compact_bytes_ += texts_.back().compact.size();
  }
  valid_ = true;
}

std::optional<std::string> HistoryTexts::file_pieces(const std::vector<HistoryEntry>& history,
                                                     const ChunkSink& emit) {
  sync(history);
  auto part = [&](std::size_t i, std::string& out) {
    if (texts_[i].kept) {
      out += texts_[i].file_part;
    } else {
      out += detail::history_entry_file_part(history[i]);
    }
  };
  return detail::join_history_parts(history.size(), part, emit);
}

void HistoryTexts::append_compact(std::string& out, const std::vector<HistoryEntry>& history) {
  sync(history);
  // Entries that are not kept add nothing to compact_bytes_, so this reserve covers the kept texts
  // only.
  out.reserve(out.size() + compact_bytes_ + history.size() + 2);
  out += '[';
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (i > 0) out += ',';
    if (texts_[i].kept) {
      out += texts_[i].compact;
    } else {
      out += detail::history_entry_compact(history[i]);
    }
  }
  out += ']';
}

}  // namespace tarmel::storage
