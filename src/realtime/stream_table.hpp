#pragma once
// The sessions of a run by the page's session id, and the operations that work on any
// session by its id: poll, send and stop.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/remembered_ids.hpp"
#include "realtime/stream_session.hpp"

namespace tarmel::realtime {

// Ended sessions beyond this many (the most recently ended kept) leave the table.
inline constexpr std::size_t kKeptEndedSessions = 64;
// Stops that came for an id no session has yet (the page's stop overtook its start) are
// remembered until that start comes, at most this many: the oldest is forgotten first.
inline constexpr std::size_t kRememberedStops = 256;

// A poll answer is bounded: its frames come to at most kPollFramesBytes of JSON (the first
// frame after the caller's goes whatever its size, alone when it is larger), and the part of
// the merged text it carries to at most kPollMergedBytes of JSON (only for a caller that says
// how much of it it has). What does not fit comes with the next poll.
inline constexpr std::size_t kPollFramesBytes = std::size_t{8} << 20;
inline constexpr std::size_t kPollMergedBytes = std::size_t{8} << 20;

struct StreamPollReply {
  bool exists = false;
  std::string kind;
  bool connected = false;
  std::string status_label = "Idle";
  std::uint64_t elapsed_ms = 0;
  std::uint64_t total_frames = 0;
  std::string merged_text;
  // Only when the caller gave the part of the merged text it already has: the byte offset
  // `merged_text` starts at (the caller's, or 0 when that is not a character boundary within
  // the text), and where it ends: the bytes of the text the caller has with this answer (the
  // whole text's length unless the answer's bound cut it).
  std::optional<std::uint64_t> merged_text_from;
  std::uint64_t merged_text_bytes = 0;
  std::vector<StreamFrame> new_frames;
};

inline constexpr std::string_view kMessageTooLarge =
    "WebSocket message too large: at most 16 MiB can be sent.";
inline constexpr std::string_view kSendQueueFull =
    "WebSocket send queue is full: 16 MiB are still waiting to go out.";

// Lock order: the table, then a session; only stop holds both.
class StreamTable {
 public:
  explicit StreamTable(std::size_t shared_bytes = kSharedStreamBytes)
      : budget_(std::make_shared<StreamBudget>(shared_bytes)) {}

  // The budget every session entered here counts against.
  const std::shared_ptr<StreamBudget>& budget() const { return budget_; }

  // Enters the session under `id` (replacing and releasing an earlier one), then lets the
  // oldest ended sessions go beyond kKeptEndedSessions. A stop remembered for `id` is used up
  // here: the session enters stopped.
  void insert(const std::string& id, std::shared_ptr<StreamSession> session);
  // When a stop is remembered for `id`: uses it up, enters `session` stopped and gives true
  // (its task need not start). Otherwise enters nothing and gives false.
  bool insert_if_stopped(const std::string& id, const std::shared_ptr<StreamSession>& session);
  std::shared_ptr<StreamSession> find(const std::string& id) const;
  std::size_t size() const;

  // The page's stop. Aborts the session's task and drops its outgoing queue; a connected
  // session becomes "Disconnected" with a "Disconnected by client" frame. For an id no
  // session has yet, the stop is remembered for the start that is still on its way.
  void stop(const std::string& id);
  // A start's stop of an earlier session under its id: as stop(), but an unknown id is not
  // remembered.
  void stop_earlier(const std::string& id);
  // Stops remembered now.
  std::size_t remembered_stops() const;

 private:
  void drop_old_ended();  // the table's lock is held

  std::shared_ptr<StreamBudget> budget_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<StreamSession>> sessions_;
  RememberedIds remembered_stops_{kRememberedStops};
};

// The session's state and the frames after `after_seq`, as many as the answer's bound takes;
// the idle reply for an unknown id. With `merged_text_from` (the bytes of the merged text the
// caller already has) only the rest of the merged text is given, as much as the bound takes.
// The session's lock is held only to copy what the answer carries.
StreamPollReply poll_stream_events(const StreamTable& streams, const std::string& id,
                                   std::uint64_t after_seq,
                                   std::optional<std::uint64_t> merged_text_from = std::nullopt);

// The bytes of a frame written as JSON, at most (its fixed fields counted at their longest).
std::size_t frame_json_size(const StreamFrame& f);

// Queues a text on a WebSocket session and logs it as an "out" frame. Errors:
// "WebSocket session not active." (no session), "WebSocket is disconnected." (no queue: an
// event stream, or stopped), kMessageTooLarge (over kMaxMessageBytes), "Failed to send
// WebSocket message." (the task has ended), kSendQueueFull (the text does not fit beside
// those still waiting).
std::optional<std::string> send_stream_message(const StreamTable& streams, const std::string& id,
                                               std::string message);

void stop_stream(StreamTable& streams, const std::string& id);

}  // namespace tarmel::realtime
