#include "realtime/stream_session.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdio>

namespace tarmel::realtime {
namespace {

std::atomic<std::uint64_t> g_end_counter{0};

// A payload no larger than this is kept: dropping it would free next to nothing.
constexpr std::size_t kKeptPayload = 64;

// Payload bytes freed since the allocator was last asked to give free pages back.
std::atomic<std::size_t> g_freed_bytes{0};
constexpr std::size_t kGiveBackEvery = std::size_t{16} << 20;

// Brings the shared budget up to date with what the session holds now.
void count_bytes(StreamSession& s) {
  const std::size_t now = s.frame_bytes + s.merged_text.size();
  if (now < s.counted_bytes) g_freed_bytes += s.counted_bytes - now;
  if (s.budget)
    s.budget->change(static_cast<std::int64_t>(now) - static_cast<std::int64_t>(s.counted_bytes));
  s.counted_bytes = now;
}

std::string dropped_marker(std::string_view what, std::size_t bytes) {
  return "<" + std::string(what) + " dropped to free memory: " + std::to_string(bytes) + " bytes>";
}

// Replaces a field longer than kKeptPayload by a marker naming what went and its size.
void drop_field(std::string& field, std::string_view what) {
  if (field.size() <= kKeptPayload) return;
  std::string(dropped_marker(what, field.size())).swap(field);
}

// Drops the session's payloads until the budget is kept (the caller holds its lock): the
// merged text, then frame by frame from where the last call stopped. True when the session
// has nothing more to give up.
bool drop_payloads(StreamSession& s, StreamBudget& budget) {
  if (s.merged_text.size() > kKeptPayload) {
    drop_field(s.merged_text, "merged text");
    count_bytes(s);
  }
  for (; s.dropped_frames < s.frames.size(); ++s.dropped_frames) {
    if (!budget.over()) return false;
    StreamFrame& f = s.frames[s.dropped_frames];
    s.frame_bytes -= frame_weight(f);
    drop_field(f.data, "payload");
    drop_field(f.event_type, "event name");
    s.frame_bytes += frame_weight(f);
    count_bytes(s);
  }
  return true;
}

}  // namespace

std::string clock_text(const LocalTime& t) {
  std::int64_t secs = t.unix_seconds + t.offset_seconds;
  std::int64_t day_secs = secs % 86400;
  if (day_secs < 0) day_secs += 86400;
  std::uint32_t nanos = t.nanos;
  int second = static_cast<int>(day_secs % 60);
  if (nanos >= 1'000'000'000U) {  // a leap second shows as second 60
    nanos -= 1'000'000'000U;
    second = 60;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03u", static_cast<int>(day_secs / 3600),
                static_cast<int>(day_secs / 60 % 60), second, nanos / 1'000'000U);
  return buf;
}

std::uint64_t elapsed_since_start(const StreamSession& s) {
  const MonoInstant now = mono_now();
  if (now <= s.started_at) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - s.started_at).count());
}

void push_frame(StreamSession& s, std::string_view direction, std::string_view event_type,
                std::string data) {
  push_incoming_frame(s, std::string(event_type), std::move(data));
  s.frames.back().direction = direction;
}

void push_incoming_frame(StreamSession& s, std::string event_type, std::string data) {
  StreamFrame f;
  f.seq = s.next_seq++;
  f.direction = direction::in;
  f.event_type = std::move(event_type);
  f.timestamp = clock_text(now_local());
  f.elapsed_ms = elapsed_since_start(s);
  f.size_bytes = data.size();
  f.data = std::move(data);
  if (s.frames.size() >= kMaxFrames) {
    const auto cut = s.frames.begin() + static_cast<std::ptrdiff_t>(kTrimFrames);
    for (auto it = s.frames.begin(); it != cut; ++it) s.frame_bytes -= frame_weight(*it);
    s.frames.erase(s.frames.begin(), cut);
  }
  const std::size_t weight = frame_weight(f);
  while (!s.frames.empty() && s.frame_bytes + weight > kMaxLogBytes) {
    s.frame_bytes -= frame_weight(s.frames.front());
    s.frames.pop_front();
  }
  s.frame_bytes += weight;
  s.frames.push_back(std::move(f));
  count_bytes(s);
}

void append_merged_text(StreamSession& s, std::string_view piece) {
  if (s.merged_text_full) return;
  std::string& text = s.merged_text;
  if (piece.size() <= s.merged_text_budget - std::min(text.size(), s.merged_text_budget)) {
    // Grown by doubling as usual, but never past the budget (a fresh string gets exactly the
    // room it reserves; growing one in place may double it).
    if (text.size() + piece.size() > text.capacity()) {
      std::string grown;
      grown.reserve(std::min(s.merged_text_budget,
                             std::max(2 * text.capacity(), text.size() + piece.size())));
      grown += text;
      text.swap(grown);
    }
    text += piece;
    count_bytes(s);
    return;
  }
  s.merged_text_full = true;
  push_frame(s, direction::sys, "error",
             "Merged text reached its limit of " + std::to_string(s.merged_text_budget) +
                 " bytes: later pieces are not added");
}

void mark_ended(StreamSession& s, std::string label) {
  s.connected = false;
  s.status_label = std::move(label);
  s.ended_order = ++g_end_counter;
  if (s.outgoing) s.outgoing->close();
  if (s.budget) {
    // Sessions are always owned by a shared pointer, but one made on the stack in a test has
    // no budget.
    s.budget->ended(s.shared_from_this());
  }
}

StreamSession::~StreamSession() {
  if (budget) budget->change(-static_cast<std::int64_t>(counted_bytes));
  g_freed_bytes += counted_bytes;
}

void give_back_memory() {
  std::size_t freed = g_freed_bytes.load();
  if (freed < kGiveBackEvery || !g_freed_bytes.compare_exchange_strong(freed, 0)) return;
  ::malloc_trim(0);
}

void StreamBudget::ended(const std::shared_ptr<StreamSession>& session) {
  std::lock_guard lock(mutex_);
  ended_.push_back(session);
  if (ended_.size() > prune_at_) {
    std::erase_if(ended_, [](const std::weak_ptr<StreamSession>& w) { return w.expired(); });
    prune_at_ = std::max<std::size_t>(128, 2 * ended_.size());
  }
  droppable_ = ended_.size();
}

std::shared_ptr<StreamSession> StreamBudget::next_to_drop() {
  std::lock_guard lock(mutex_);
  std::shared_ptr<StreamSession> next;
  while (!ended_.empty() && !(next = ended_.front().lock())) ended_.pop_front();
  droppable_ = ended_.size();
  return next;
}

void StreamBudget::exhausted(const StreamSession* session) {
  std::lock_guard lock(mutex_);
  if (ended_.empty()) return;
  // Compares addresses only: the front may have been released meanwhile.
  if (auto front = ended_.front().lock(); front && front.get() != session) return;
  ended_.pop_front();
  droppable_ = ended_.size();
}

void enforce_budget(StreamBudget& budget) {
  while (budget.over() && budget.droppable() > 0) {
    const std::shared_ptr<StreamSession> s = budget.next_to_drop();
    if (!s) break;
    bool all_given;
    {
      std::lock_guard lock(s->mutex);
      all_given = drop_payloads(*s, budget);
    }
    if (!all_given) break;  // the budget is kept
    budget.exhausted(s.get());
  }
  give_back_memory();
}

bool SessionWriter::transition(std::string label, std::string_view direction,
                               std::string_view event_type, std::string data, bool ends) const {
  bool changed = false;
  update([&](StreamSession& s) {
    if (!s.connected) return;
    if (ends) {
      mark_ended(s, std::move(label));
    } else {
      s.status_label = std::move(label);
    }
    push_frame(s, direction, event_type, std::move(data));
    changed = true;
  });
  return changed;
}

}  // namespace tarmel::realtime
