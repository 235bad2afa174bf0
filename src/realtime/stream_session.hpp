#pragma once
// One WebSocket or Server-Sent Events session as the page sees it: its state, its frame log
// and the queue of texts waiting to go out (WebSocket only).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "runtime/abort.hpp"
#include "runtime/channel.hpp"

namespace tarmel::realtime {

// The log keeps at most this many frames; when full, the oldest kTrimFrames go at once.
inline constexpr std::size_t kMaxFrames = 1000;
inline constexpr std::size_t kTrimFrames = 200;
// The bytes of the frames a log holds (data and event name, all that a peer decides) stay
// within this many: the oldest frames go first. One frame is never larger (messages and
// events are cut off well below it, event names far below), so a frame just appended is
// always kept.
inline constexpr std::size_t kMaxLogBytes = std::size_t{64} << 20;
// The merged text of one session holds at most this many bytes; once a piece does not fit,
// no later piece is added (the text would have holes otherwise).
inline constexpr std::size_t kMaxMergedTextBytes = std::size_t{16} << 20;
// All sessions' logs and merged texts together: past this many bytes, the payloads of the
// sessions that ended longest ago are dropped (a live session is held only to its own
// budgets).
inline constexpr std::size_t kSharedStreamBytes = std::size_t{256} << 20;
// The largest WebSocket message sent or received, and the most bytes of texts that may wait
// to go out on one WebSocket together.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxQueuedBytes = kMaxMessageBytes;

namespace direction {
inline constexpr std::string_view sys = "sys";
inline constexpr std::string_view in = "in";
inline constexpr std::string_view out = "out";
}  // namespace direction

struct StreamFrame {
  std::uint64_t seq = 0;
  std::string_view direction;  // one of the three texts above
  std::string event_type;
  std::string timestamp;  // local time, "HH:MM:SS.mmm"
  std::uint64_t elapsed_ms = 0;
  std::uint64_t size_bytes = 0;
  std::string data;
};

// What a frame holds that may come from a peer, in bytes: its data and its event type (an
// event stream names its events). The rest is the frame's own fixed fields.
inline std::size_t frame_weight(const StreamFrame& f) {
  return f.event_type.size() + f.data.size();
}

// A queued text weighs its length, and at least one byte so that empty texts count too.
struct TextWeight {
  std::size_t operator()(const std::string& text) const {
    return std::max<std::size_t>(text.size(), 1);
  }
};
using OutgoingQueue = runtime::Channel<std::string, TextWeight>;

struct StreamSession;

// The bytes that all sessions' frames (data and event names) and merged texts hold, against
// one budget, and the ended sessions that may still give up payloads, in the order they ended
// (the first to give them up). A session leaves that list once it has nothing more to give,
// so a budget passed by live sessions alone costs an update nothing.
class StreamBudget {
 public:
  explicit StreamBudget(std::size_t limit = kSharedStreamBytes) : limit_(limit) {}

  std::size_t limit() const { return limit_; }
  std::size_t held() const { return static_cast<std::size_t>(held_.load()); }
  bool over() const { return held() > limit_; }
  void change(std::int64_t delta) { held_ += delta; }

  // The session ended (the caller holds its lock): its payloads may be dropped from now on.
  void ended(const std::shared_ptr<StreamSession>& session);
  // The ended session that gives up its payloads next, or none; sessions already released
  // leave the list on the way.
  std::shared_ptr<StreamSession> next_to_drop();
  // `session` has given up all it can: it leaves the list (if another caller has not already
  // taken it out).
  void exhausted(const StreamSession* session);
  // Ended sessions that may still give up payloads.
  std::size_t droppable() const { return droppable_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::int64_t> held_{0};
  mutable std::mutex mutex_;  // taken after a session's lock, never before it
  std::deque<std::weak_ptr<StreamSession>> ended_;
  std::atomic<std::size_t> droppable_{0};  // ended_.size(), read without the lock
  std::size_t prune_at_ = 128;             // sessions already released leave the list now and then
};

// While the budget is passed: drops the payloads of ended sessions, those that ended first
// first, each frame's data and event name (oldest frame first, after the merged text)
// replaced by a short marker that keeps its size. Each payload is looked at once: a session
// that has given up all it can is not visited again. The caller holds no session's lock.
void enforce_budget(StreamBudget& budget);

// Once the payloads freed since the last time (frames that left a log, dropped payloads,
// released sessions) come to 16 MiB, asks the allocator to hand its free pages back to the
// system: the threads' arenas would otherwise keep them, scattered among live data. The
// caller holds no session's lock.
void give_back_memory();

// Every field is guarded by `mutex`, held for one short update at a time and never across a
// network wait.
struct StreamSession : std::enable_shared_from_this<StreamSession> {
  StreamSession() = default;
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;
  ~StreamSession();

  mutable std::mutex mutex;
  std::string kind;  // "ws" or "sse"
  std::string status_label;
  std::deque<StreamFrame> frames;  // oldest first, at most kMaxFrames
  std::size_t frame_bytes = 0;     // the sum of the frames' weights, at most kMaxLogBytes
  std::string merged_text;
  std::size_t merged_text_budget = kMaxMergedTextBytes;
  bool merged_text_full = false;  // a piece did not fit: nothing more is added
  MonoInstant started_at = mono_now();
  std::uint64_t next_seq = 1;
  // WebSocket sessions: the queue their task sends from; none for event streams and after a
  // stop. The task closes it when it ends, so later texts are refused.
  std::shared_ptr<OutgoingQueue> outgoing;
  std::optional<runtime::AbortHandle> task;
  bool connected = true;
  // When the session ended, in the order of all sessions' ends (0 while connected). Once
  // ended, the log and the merged text change only by giving up payloads to the budget.
  std::uint64_t ended_order = 0;
  // The frames before this one have given up their payloads to the shared budget.
  std::size_t dropped_frames = 0;
  // The shared budget these bytes count against (none in tests of one session), and how many
  // of them it counts now.
  std::shared_ptr<StreamBudget> budget;
  std::size_t counted_bytes = 0;
};

// Appends one frame (the caller holds the session's lock): next sequence number, local time
// stamp, milliseconds since the start, byte size; a log full by count or by bytes first drops
// its oldest frames.
void push_frame(StreamSession& s, std::string_view direction, std::string_view event_type,
                std::string data);
// push_frame with direction "in" and an owned event type.
void push_incoming_frame(StreamSession& s, std::string event_type, std::string data);

// Appends a text piece to the merged text (the caller holds the lock). The first piece that
// does not fit within the session's budget is not added and logs one "sys" frame saying so;
// later pieces are not added either.
void append_merged_text(StreamSession& s, std::string_view piece);

// Whole milliseconds from the session's start to now (0 if the clock reads earlier).
std::uint64_t elapsed_since_start(const StreamSession& s);

// Leaves the connected state with `label` (the caller holds the lock); closes the outgoing
// queue so that no text is taken any more.
void mark_ended(StreamSession& s, std::string label);

// "HH:MM:SS.mmm" of a local time.
std::string clock_text(const LocalTime& t);

// How a session's task changes its session: one update under the lock, skipped once the
// task was aborted (a stop has the last word) or, for `Transition`, once the session ended.
class SessionWriter {
 public:
  SessionWriter(std::shared_ptr<StreamSession> session, runtime::AbortHandle task)
      : session_(std::move(session)), task_(std::move(task)) {}

  // Runs `update(session)` under the lock unless aborted; true when it ran.
  template <class F>
  bool update(F&& update) const {
    {
      std::lock_guard lock(session_->mutex);
      if (task_.is_aborted()) return false;
      update(*session_);
    }
    if (session_->budget && session_->budget->over()) enforce_budget(*session_->budget);
    give_back_memory();
    return true;
  }

  // While connected and not aborted: logs one frame and sets the label; `ends` leaves the
  // connected state. False when nothing was changed.
  bool transition(std::string label, std::string_view direction, std::string_view event_type,
                  std::string data, bool ends) const;

  const std::shared_ptr<StreamSession>& session() const { return session_; }
  const runtime::AbortHandle& task() const { return task_; }

 private:
  std::shared_ptr<StreamSession> session_;
  runtime::AbortHandle task_;
};

}  // namespace tarmel::realtime
