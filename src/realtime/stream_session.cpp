#include "realtime/stream_session.hpp"

#include <atomic>
#include <cstdio>

namespace tarmel::realtime {
namespace {

std::atomic<std::uint64_t> g_end_counter{0};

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
    for (auto it = s.frames.begin(); it != cut; ++it) s.frame_bytes -= it->size_bytes;
    s.frames.erase(s.frames.begin(), cut);
  }
  while (!s.frames.empty() && s.frame_bytes + f.size_bytes > kMaxLogBytes) {
    s.frame_bytes -= s.frames.front().size_bytes;
    s.frames.pop_front();
  }
  s.frame_bytes += f.size_bytes;
  s.frames.push_back(std::move(f));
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
