#pragma once
// Items taken out of a list with the places they held, so that a change whose file could not
// be written can put them back exactly where they were.

#include <cstddef>
#include <utility>
#include <vector>

#include "base/uuid.hpp"

namespace tarmel::storage::detail {

template <class T>
using Taken = std::vector<std::pair<std::size_t, T>>;

// Takes every item whose id is `id` out of `list` (the rest keep their order).
template <class T>
Taken<T> take_by_id(std::vector<T>& list, const Uuid& id) {
  Taken<T> taken;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == id) {
      taken.emplace_back(i, std::move(list[i]));
    } else {
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  return taken;
}

// Puts taken items back at the places they held.
template <class T>
void put_back(std::vector<T>& list, Taken<T>&& taken) {
  for (auto& [at, item] : taken)
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  taken.clear();
}

}  // namespace tarmel::storage::detail
