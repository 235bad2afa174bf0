#include "rpc/workspace_order.hpp"

#include <algorithm>

namespace tarmel::rpc {

bool WorkspaceSaveOrder::apply_if_newest(const std::optional<std::string>& page_id,
                                         std::uint64_t seq, const std::function<void()>& apply) {
  std::lock_guard lock(mu_);
  if (!page_id) {
    apply();
    return true;
  }
  auto it = std::find_if(pages_.begin(), pages_.end(),
                         [&](const auto& p) { return p.first == *page_id; });
  if (it != pages_.end() && seq <= it->second) return false;
  apply();
  if (it != pages_.end()) pages_.erase(it);
  if (pages_.size() >= kPagesKept) pages_.erase(pages_.begin());
  pages_.emplace_back(*page_id, seq);
  return true;
}

}  // namespace tarmel::rpc
