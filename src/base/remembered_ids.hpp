#pragma once
// Ids of things that were ended before they began: a stop or a cancel that overtook its start
// on another connection is kept here until that start comes. At most `capacity` are kept (the
// oldest is forgotten first), each as its SHA-256 digest, so that an id of any length takes the
// same few bytes. Not locked: its owner's lock guards it.

#include <array>
#include <cstddef>
#include <deque>
#include <string_view>

namespace tarmel {

class RememberedIds {
 public:
  using Digest = std::array<unsigned char, 32>;

  explicit RememberedIds(std::size_t capacity) : capacity_(capacity) {}

  // Made before the owner's lock is taken: hashing a long id holds nobody up.
  static Digest digest(std::string_view id);

  // Keeps `id` (once, however often it comes).
  void remember(const Digest& id);
  // Forgets `id`; true when it was kept.
  bool take(const Digest& id);
  bool contains(const Digest& id) const;
  std::size_t size() const { return ids_.size(); }

 private:
  std::size_t capacity_;
  std::deque<Digest> ids_;  // oldest first
};

}  // namespace tarmel
