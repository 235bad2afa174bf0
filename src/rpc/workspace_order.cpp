/*
 * Keeps, under one mutex, the newest applied save number of the last kPagesKept pages and the long
 * bodies of that save. Both entry points check the number, run the caller's apply with the lock
 * held, then call record, which moves the page to the back and trims kept bodies. A patch rebuilds
 * bodies only from the exact save held.
 */
#include "rpc/workspace_order.hpp"

#include <algorithm>
#include <utility>

namespace tarmel::rpc {

void WorkspaceSaveOrder::record(const std::string& id, std::uint64_t seq, Bodies bodies) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == id; });
  if (it != pages_.end()) pages_.erase(it);
  // When full, the least recent saver is forgotten; its next save counts as a new page's.
  if (pages_.size() >= kPagesKept) pages_.erase(pages_.begin());
  for (auto& body : bodies)
    if (body && body->size() < kBodyMinBytes) body.reset();
  pages_.push_back({id, seq, std::move(bodies)});
  // Within the bytes kept in all, the oldest savers' bodies go first.
  std::size_t total = 0;
  // Newest saver first: with 90 MiB kept for the newest page, an older page's 10 MiB body is
  // dropped (100 > 96), yet a later 5 MiB one still fits (95).
  for (auto p = pages_.rbegin(); p != pages_.rend(); ++p) {
    for (auto& body : p->bodies) {
      if (!body) continue;
      if (total + body->size() > kBodyBytesKept) {
        body.reset();
        continue;
      }
      total += body->size();
    }
  }
}

bool WorkspaceSaveOrder::apply_if_newest(const std::optional<std::string>& page_id,
                                         std::uint64_t seq, const std::function<void()>& apply,
                                         Bodies bodies) {
  std::lock_guard lock(mu_);
  // Without a page id there is no order to check: the save runs and nothing is recorded.
  if (!page_id) {
    apply();
    return true;
  }
  auto it =
      std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == *page_id; });
  // An equal number counts as older, so a repeated save is dropped.
  if (it != pages_.end() && seq <= it->seq) return false;
  apply();
  record(*page_id, seq, std::move(bodies));
  return true;
}

namespace {

// Whether byte `at` of `text` starts a character (or is its end).
bool at_character(std::string_view text, std::size_t at) {
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

WorkspaceSaveOrder::PatchResult WorkspaceSaveOrder::apply_patch(
    const std::string& page_id, std::uint64_t seq, std::uint64_t base_seq, std::size_t tabs,
    const std::vector<BodyPatch>& patches, const std::function<void(const Bodies&)>& apply) {
  std::lock_guard lock(mu_);
  auto it =
      std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.id == page_id; });
  if (it != pages_.end() && seq <= it->seq) return PatchResult::older;
  // An older base, or a page no longer held, cannot be rebuilt from.
  if (it == pages_.end() || it->seq != base_seq) return PatchResult::base_not_held;
  // Each base body makes one body at most, so what is made is never more than what is kept
  // and what the patch brings.
  Bodies bodies(tabs);
  std::vector<bool> used(it->bodies.size());
  for (const BodyPatch& p : patches) {
    if (p.tab >= tabs || bodies[p.tab] || p.from >= it->bodies.size() || !it->bodies[p.from] ||
        used[p.from])
      return PatchResult::not_read;
    used[p.from] = true;
    const std::string& base = *it->bodies[p.from];
    // Comparing remove with base.size() - at, not at + remove with size, keeps large 64-bit values
    // from wrapping.
    if (p.at > base.size() || p.remove > base.size() - p.at || !at_character(base, p.at) ||
        !at_character(base, p.at + p.remove))
      return PatchResult::not_read;
    std::string& body = bodies[p.tab].emplace();
    body.reserve(base.size() - p.remove + p.insert.size());
    body.append(base, 0, p.at);
    body.append(p.insert);
    body.append(base, p.at + p.remove);
  }
  // Tabs no patch names stay none in what apply receives.
  apply(bodies);
  record(page_id, seq, std::move(bodies));
  return PatchResult::applied;
}

}  // namespace tarmel::rpc
