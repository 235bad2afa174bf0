#pragma once
// The name order of collections and environments when the model is loaded.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.hpp"

namespace tarmel::storage {

// True when `a` orders before `b`: both are lower-cased with the full Unicode
// mapping and compared as UTF-8 bytes (a proper prefix first).
bool cmp_case_insensitive(std::string_view a, std::string_view b);

// Stable sort of records by their `name` under cmp_case_insensitive; records
// with equal lower-case names keep their order. Each name is lower-cased once.
template <class Record>
void sort_by_name(std::vector<Record>& records) {
  if (records.size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    keys.emplace_back(to_lower_full(records[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Record> sorted;
  sorted.reserve(records.size());
  for (auto& k : keys) sorted.push_back(std::move(records[k.second]));
  records = std::move(sorted);
}

}  // namespace tarmel::storage
