#pragma once
// The history's JSON texts kept entry by entry: the indented part each entry takes in
// history.json and its compact form in answers. An entry's texts are written once, when it
// is added, and reused by every later save and answer; entries whose texts are large are
// written afresh each time, so what is kept stays small.
//
// The cache mirrors the list it was told about (newest first). Whoever changes the list
// other than through pushed_front / removed / cleared calls invalidate(); before each use
// the ids are compared with the list as well, and a list that does not line up is written
// afresh.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "model/history.hpp"
#include "storage/file_io.hpp"

namespace tarmel::storage {

class HistoryTexts {
 public:
  // Texts larger than this (both forms together) are not kept.
  static constexpr std::size_t kKeptEntryBytes = 32 * 1024;

  // Forgets every text: the next use writes each entry afresh.
  void invalidate();
  // `history.front()` was just added and the list trimmed to its present size.
  void pushed_front(const std::vector<HistoryEntry>& history);
  // Every entry carrying `id` was dropped.
  void removed(const Uuid& id);
  void cleared();

  // history.json's whole text, handed to `emit` in pieces of about 1 MiB.
  std::optional<std::string> file_pieces(const std::vector<HistoryEntry>& history,
                                         const ChunkSink& emit);
  // The compact array of the entries, appended to `out`.
  void append_compact(std::string& out, const std::vector<HistoryEntry>& history);
  // Bytes of the compact array, for reserving room.
  std::size_t compact_size_hint() const { return compact_bytes_; }

 private:
  struct Texts {
    Uuid id;
    bool kept = false;      // false: too large, written afresh on each use
    std::string file_part;  // as it stands in history.json after "[" or ","
    std::string compact;    // as it stands in a compact array
  };
  static Texts texts_of(const HistoryEntry& e);
  // Makes the cache mirror `history` (written afresh unless the ids line up).
  void sync(const std::vector<HistoryEntry>& history);
  void drop_back();

  std::deque<Texts> texts_;
  bool valid_ = false;
  std::size_t compact_bytes_ = 0;
};

}  // namespace tarmel::storage
