/*
 * Keeps response bodies under fresh random references, each with a deadline, behind one mutex that
 * guards the map and the byte count held_. put admits a body only when it fits in the room the
 * budget leaves. take, and expire once the deadline has passed, remove the body and subtract its
 * size. find shares the body and leaves it in place.
 */
#include "rpc/body_stash.hpp"

#include "base/uuid.hpp"
#include "http_client/response_capture.hpp"
#include "http_client/send_errors.hpp"

namespace tarmel::rpc {

Result<BodyStash::Kept> BodyStash::put(std::string text, Clock::time_point now) {
  const std::size_t size = text.size();
  // The reference, deadline and shared string are made before the lock, so the lock covers only
  // the check and the insert.
  Kept kept{new_v4_text(), now + keep_for_};
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(mu_);
  // The room left is the budget minus held_, clamped at zero, so it cannot wrap when set_budget
  // lowers the budget below held_. For example, budget 100 and held 120 give room 0: any nonempty
  // body is refused, and an empty one still fits.
  if (size > budget_ - std::min(budget_, held_)) {
    return fail("Response body not kept: " + http_client::human_size(size) +
                " more would pass the " + http_client::byte_bound_text(budget_) +
                " held for bodies waiting to be read");
  }
  bodies_.emplace(kept.ref, Entry{std::move(shared), kept.until});
  held_ += size;
  return kept;
}

BodyStash::Text BodyStash::find(std::string_view ref) {
  std::lock_guard lock(mu_);
  auto it = bodies_.find(std::string(ref));
  return it == bodies_.end() ? nullptr : it->second.text;
}

BodyStash::Text BodyStash::take(std::string_view ref) {
  std::lock_guard lock(mu_);
  auto it = bodies_.find(std::string(ref));
  if (it == bodies_.end()) return nullptr;
  Text text = std::move(it->second.text);
  held_ -= text->size();
  bodies_.erase(it);
  return text;
}

std::optional<BodyStash::Clock::time_point> BodyStash::expire(std::string_view ref,
                                                              Clock::time_point now) {
  Text gone;  // let go after the lock
  std::lock_guard lock(mu_);
  auto it = bodies_.find(std::string(ref));
  if (it == bodies_.end()) return std::nullopt;
  // Not yet due: the entry stays and its deadline is returned.
  if (it->second.until > now) return it->second.until;
  gone = std::move(it->second.text);
  held_ -= gone->size();
  bodies_.erase(it);
  return std::nullopt;
}

void BodyStash::set_budget(std::size_t budget) {
  std::lock_guard lock(mu_);
  budget_ = budget;
}

std::size_t BodyStash::budget() const {
  std::lock_guard lock(mu_);
  return budget_;
}

std::size_t BodyStash::held_bytes() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace tarmel::rpc
