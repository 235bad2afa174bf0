/*
 * Tracks the running sends by call id so that a cancel can abort them, and runs the steps before
 * exit. One mutex guards the map and both remembered-id sets, so add, cancel, finish and take are
 * seen in a single order; each id's digest is computed before the lock is taken.
 */
#include "rpc/app_state.hpp"

namespace tarmel::rpc {

void InFlightSends::add(const std::string& call_id, runtime::AbortHandle handle) {
  const RememberedIds::Digest digest = RememberedIds::digest(call_id);
  std::lock_guard lock(mu_);
  // A cancel that came first is used up here, so the handle is aborted before it is even stored,
  // and a second add for the same id finds no cancel left.
  if (early_cancels_.take(digest)) handle.abort();
  sends_.insert_or_assign(call_id, std::move(handle));
}

void InFlightSends::finish(const std::string& call_id) {
  const RememberedIds::Digest digest = RememberedIds::digest(call_id);
  std::lock_guard lock(mu_);
  sends_.erase(call_id);
  ended_.remember(digest);
}

void InFlightSends::cancel(const std::string& call_id) {
  const RememberedIds::Digest digest = RememberedIds::digest(call_id);
  std::optional<runtime::AbortHandle> handle;
  {
    std::lock_guard lock(mu_);
    auto it = sends_.find(call_id);
    if (it == sends_.end()) {
      if (!ended_.contains(digest)) early_cancels_.remember(digest);
      return;
    }
    handle = std::move(it->second);
    sends_.erase(it);
  }
  handle->abort();
}

std::optional<runtime::AbortHandle> InFlightSends::take(const std::string& call_id) {
  std::lock_guard lock(mu_);
  auto it = sends_.find(call_id);
  if (it == sends_.end()) return std::nullopt;
  auto handle = std::move(it->second);
  sends_.erase(it);
  return handle;
}

void AppState::set_stop_serving(std::function<void()> stop) {
  std::lock_guard lock(exit_mu_);
  stop_serving_ = std::move(stop);
}

void AppState::prepare_exit() {
  {
    std::lock_guard lock(exit_mu_);
    if (stop_serving_) stop_serving_();
  }
  (void)store.hold().release();
}

}  // namespace tarmel::rpc
