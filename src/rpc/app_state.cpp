#include "rpc/app_state.hpp"

namespace tarmel::rpc {

void InFlightSends::add(const std::string& call_id, runtime::AbortHandle handle) {
  std::lock_guard lock(mu_);
  sends_.insert_or_assign(call_id, std::move(handle));
}

std::optional<runtime::AbortHandle> InFlightSends::take(const std::string& call_id) {
  std::lock_guard lock(mu_);
  auto it = sends_.find(call_id);
  if (it == sends_.end()) return std::nullopt;
  auto handle = std::move(it->second);
  sends_.erase(it);
  return handle;
}

}  // namespace tarmel::rpc
