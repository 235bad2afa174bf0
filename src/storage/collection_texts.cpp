#include "storage/collection_texts.hpp"

#include "json/utf8.hpp"
#include "json/write.hpp"
#include "model/collection_json.hpp"

namespace tarmel::storage {

std::size_t CollectionList::text_bytes() const {
  std::size_t n = 0;
  for (const auto& t : texts_) n += t->size();
  return n;
}

std::vector<Collection> CollectionList::records() const {
  std::vector<Collection> out;
  out.reserve(texts_.size());
  for (const auto& t : texts_) {
    auto c = collection_from_str(*t);
    if (c) out.push_back(std::move(*c));
  }
  return out;
}

void CollectionTexts::changed(std::size_t index) {
  if (index < entries_.size()) entries_[index].text.reset();
}

void CollectionTexts::changed(const Uuid& id) {
  for (Entry& e : entries_)
    if (e.id == id) e.text.reset();
}

void CollectionTexts::erased(std::size_t index) {
  if (index < entries_.size())
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

CollectionList CollectionTexts::list(const std::vector<Collection>& collections) {
  entries_.resize(collections.size());
  std::vector<CollectionText> texts;
  texts.reserve(collections.size());
  for (std::size_t i = 0; i < collections.size(); ++i) {
    Entry& e = entries_[i];
    if (!e.text || e.id != collections[i].id) {
      std::string text;
      json::CompactWriter w(text);
      write_collection_compact(w, collections[i]);
      // Answers carry well-formed UTF-8 (ill-formed sequences replaced), so the text is kept
      // in that form and can be sent as it is.
      if (!json::is_valid_utf8(text)) text = json::to_utf8_lossy(text);
      e.id = collections[i].id;
      e.text = std::make_shared<const std::string>(std::move(text));
    }
    texts.push_back(e.text);
  }
  return CollectionList(std::move(texts));
}

}  // namespace tarmel::storage
