#include "rpc/app_state.hpp"

#include "base/uuid.hpp"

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

std::string BodyStash::put(std::string text) {
  std::string ref = new_v4_text();
  std::lock_guard lock(mu_);
  if (bodies_.size() >= kKeep) bodies_.pop_front();
  bodies_.emplace_back(ref, std::make_shared<const std::string>(std::move(text)));
  return ref;
}

BodyStash::Text BodyStash::find(std::string_view ref) {
  std::lock_guard lock(mu_);
  for (const auto& [kept_ref, text] : bodies_) {
    if (kept_ref == ref) return text;
  }
  return nullptr;
}

BodyStash::Text BodyStash::take(std::string_view ref) {
  std::lock_guard lock(mu_);
  for (auto it = bodies_.begin(); it != bodies_.end(); ++it) {
    if (it->first != ref) continue;
    Text text = std::move(it->second);
    bodies_.erase(it);
    return text;
  }
  return nullptr;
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
