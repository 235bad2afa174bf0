/*
 * Keeps SHA-256 digests of ids in a bounded queue, oldest first; remembering past capacity drops
 * the oldest, and take removes a found digest. Every lookup is a linear scan.
 */
#include "base/remembered_ids.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace tarmel {

RememberedIds::Digest RememberedIds::digest(std::string_view id) {
  Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(id.data(), id.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

void RememberedIds::remember(const Digest& id) {
  // A digest already held keeps its place, so remembering it again does not make it newer.
  if (contains(id)) return;
  if (ids_.size() >= capacity_) ids_.pop_front();
  ids_.push_back(id);
}

bool RememberedIds::contains(const Digest& id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

bool RememberedIds::take(const Digest& id) {
  auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it == ids_.end()) return false;
  ids_.erase(it);
  return true;
}

}  // namespace tarmel
