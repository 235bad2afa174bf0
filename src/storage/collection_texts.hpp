#pragma once
// The collection list as answers carry it: the compact JSON text of each collection. The
// store keeps these texts and writes a collection's text again only when that collection
// changed, so handing the whole list out of the lock costs one pointer per collection.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/collection.hpp"

namespace tarmel::storage {

// A collection's compact JSON text, shared between the store and the answers handed out.
using CollectionText = std::shared_ptr<const std::string>;

// An immutable copy of the collection list, in list order.
class CollectionList {
 public:
  CollectionList() = default;
  explicit CollectionList(std::vector<CollectionText> texts) : texts_(std::move(texts)) {}

  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  const std::string& text(std::size_t i) const { return *texts_.at(i); }
  // The same text, shared (an answer keeps it alive while it is written).
  const CollectionText& shared_text(std::size_t i) const { return texts_.at(i); }
  // Bytes of the texts together (for reserving room in an answer).
  std::size_t text_bytes() const;
  // The records read back from their texts (for callers off the hot paths).
  std::vector<Collection> records() const;

 private:
  std::vector<CollectionText> texts_;
};

// The store's texts, one per collection, by position. Each text is well-formed UTF-8. Whoever
// changes a collection calls changed() or erased() with its position (appended collections need no
// call); whoever changes the list in other ways calls invalidate(). Before each use the ids are
// compared with the list as well, and a text whose collection does not line up is written afresh.
class CollectionTexts {
 public:
  void invalidate() { entries_.clear(); }
  void changed(std::size_t index);
  // The collection with this id (if it is in the list) changed.
  void changed(const Uuid& id);
  void erased(std::size_t index);
  // The texts of `collections`, writing those that are missing.
  CollectionList list(const std::vector<Collection>& collections);

 private:
  struct Entry {
    Uuid id;
    CollectionText text;
  };
  std::vector<Entry> entries_;
};

}  // namespace tarmel::storage
