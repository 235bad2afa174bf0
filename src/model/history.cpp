/*
 * Removes history entries by id and supplies the default response sub-tab name.
 */
#include "model/history.hpp"

#include <algorithm>

namespace tarmel {

void retain_history_except(std::vector<HistoryEntry>& history, const Uuid& id) {
  std::erase_if(history, [&](const HistoryEntry& e) { return e.id == id; });
}

std::string default_sub_tab() {
  return "body";
}

}  // namespace tarmel
