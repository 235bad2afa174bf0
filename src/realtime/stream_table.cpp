#include "realtime/stream_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "json/write.hpp"

namespace tarmel::realtime {

namespace {

// Aborts the session's task, drops its queue and ends it as stopped by the page (the caller
// holds the session's lock).
void stop_session(StreamSession& s) {
  if (s.task) {
    s.task->abort();
    s.task.reset();
  }
  if (s.outgoing) {
    s.outgoing->close();
    s.outgoing.reset();
  }
  if (s.connected) {
    mark_ended(s, "Disconnected");
    push_frame(s, direction::sys, "close", "Disconnected by client");
  }
}

}  // namespace

void StreamTable::insert(const std::string& id, std::shared_ptr<StreamSession> session) {
  std::shared_ptr<StreamSession> replaced;  // released after the lock
  const RememberedIds::Digest digest = RememberedIds::digest(id);
  std::lock_guard lock(mutex_);
  if (remembered_stops_.take(digest)) {
    std::lock_guard session_lock(session->mutex);
    stop_session(*session);
  }
  auto [it, added] = sessions_.try_emplace(id, session);
  if (!added) {
    replaced = std::move(it->second);
    it->second = std::move(session);
  }
  drop_old_ended();
}

bool StreamTable::insert_if_stopped(const std::string& id,
                                    const std::shared_ptr<StreamSession>& session) {
  const RememberedIds::Digest digest = RememberedIds::digest(id);
  {
    std::lock_guard lock(mutex_);
    if (!remembered_stops_.take(digest)) return false;
  }
  {
    std::lock_guard session_lock(session->mutex);
    stop_session(*session);
  }
  insert(id, session);
  return true;
}

void StreamTable::drop_old_ended() {
  std::vector<std::pair<std::uint64_t, const std::string*>> ended;
  for (const auto& [id, s] : sessions_) {
    std::lock_guard lock(s->mutex);
    if (!s->connected) ended.emplace_back(s->ended_order, &id);
  }
  if (ended.size() <= kKeptEndedSessions) return;
  const auto cut = ended.end() - static_cast<std::ptrdiff_t>(kKeptEndedSessions);
  std::nth_element(ended.begin(), cut, ended.end());
  std::vector<std::string> gone;
  for (auto it = ended.begin(); it != cut; ++it) gone.push_back(*it->second);
  for (const auto& id : gone) sessions_.erase(id);
}

std::shared_ptr<StreamSession> StreamTable::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::size_t StreamTable::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::size_t StreamTable::remembered_stops() const {
  std::lock_guard lock(mutex_);
  return remembered_stops_.size();
}

void StreamTable::stop(const std::string& id) {
  const RememberedIds::Digest digest = RememberedIds::digest(id);
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    remembered_stops_.remember(digest);
    return;
  }
  std::lock_guard session_lock(it->second->mutex);
  stop_session(*it->second);
}

void StreamTable::stop_earlier(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  std::lock_guard session_lock(it->second->mutex);
  stop_session(*it->second);
}

namespace {

// A frame's JSON beside its event type and data, at most: the keys, three numbers of up to
// 20 digits, the direction and the time stamp.
constexpr std::size_t kFrameJsonFixed = 168;

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Moves `cut` back to the start of the character it falls in.
std::size_t character_start(std::string_view text, std::size_t cut) {
  while (cut > 0 && cut < text.size() && continuation_byte(text[cut])) --cut;
  return cut;
}

// The longest start of `text`, cut between characters, whose JSON string contents come to at
// most `room` bytes.
std::size_t json_prefix_within(std::string_view text, std::size_t room) {
  constexpr std::size_t kBlock = 4096;
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {  // whole blocks first, then byte by byte
    const std::string_view block = text.substr(at, kBlock);
    const std::size_t cost = json::string_size(block) - 2;
    if (used + cost > room) break;
    used += cost;
    at += block.size();
  }
  for (; at < text.size(); ++at) {
    const std::size_t cost = json::string_size(text.substr(at, 1)) - 2;
    if (used + cost > room) break;
    used += cost;
  }
  return character_start(text, at);
}

// Copies the session's state, the merged text the caller lacks (at most kPollMergedBytes of
// it) and the frames after `after_seq` (while their bytes and fixed fields stay within
// kPollFramesBytes, the first whatever its size). The caller holds the session's lock.
void copy_poll(const StreamSession& s, std::uint64_t after_seq,
               std::optional<std::uint64_t> merged_text_from, StreamPollReply& reply) {
  reply.exists = true;
  reply.kind = s.kind;
  reply.connected = s.connected;
  reply.status_label = s.status_label;
  reply.elapsed_ms = elapsed_since_start(s);
  reply.total_frames = s.frames.size();
  if (merged_text_from) {
    const std::string& text = s.merged_text;
    std::uint64_t from = *merged_text_from;
    if (from > text.size() || (from < text.size() && continuation_byte(text[from]))) from = 0;
    const std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(from));
    reply.merged_text_from = from;
    reply.merged_text.assign(rest.substr(0, character_start(rest, kPollMergedBytes)));
  } else {
    reply.merged_text = s.merged_text;
  }
  // Sequence numbers are contiguous in the log, so the first new frame is found directly.
  auto it = s.frames.begin();
  if (!s.frames.empty() && after_seq >= s.frames.front().seq) {
    const std::uint64_t skip =
        std::min<std::uint64_t>(after_seq - s.frames.front().seq + 1, s.frames.size());
    it += static_cast<std::ptrdiff_t>(skip);
  }
  std::size_t bytes = 0;
  for (; it != s.frames.end(); ++it) {
    const std::size_t weight = kFrameJsonFixed + frame_weight(*it);
    if (!reply.new_frames.empty() && bytes + weight > kPollFramesBytes) break;
    bytes += weight;
    reply.new_frames.push_back(*it);
  }
}

// Cuts what copy_poll took down to the answer's bound in JSON bytes (escapes make a text up to
// six times longer): the frames that do not fit, and the merged text beyond its share. A
// frame larger than its share goes alone.
void fit_poll(StreamPollReply& reply) {
  std::size_t bytes = 0;
  std::size_t kept = 0;
  for (; kept < reply.new_frames.size(); ++kept) {
    const std::size_t size = frame_json_size(reply.new_frames[kept]);
    if (kept > 0 && bytes + size > kPollFramesBytes) break;
    bytes += size;
  }
  reply.new_frames.erase(reply.new_frames.begin() + static_cast<std::ptrdiff_t>(kept),
                         reply.new_frames.end());
  if (!reply.merged_text_from) return;
  if (bytes > kPollFramesBytes) {
    reply.merged_text.clear();  // waits for the next answer
  } else {
    reply.merged_text.resize(json_prefix_within(reply.merged_text, kPollMergedBytes));
  }
  reply.merged_text_bytes = *reply.merged_text_from + reply.merged_text.size();
}

}  // namespace

std::size_t frame_json_size(const StreamFrame& f) {
  return kFrameJsonFixed + json::string_size(f.event_type) + json::string_size(f.data);
}

StreamPollReply poll_stream_events(const StreamTable& streams, const std::string& id,
                                   std::uint64_t after_seq,
                                   std::optional<std::uint64_t> merged_text_from) {
  StreamPollReply reply;
  if (merged_text_from) reply.merged_text_from = 0;
  const std::shared_ptr<StreamSession> session = streams.find(id);
  if (!session) return reply;
  {
    std::lock_guard lock(session->mutex);
    copy_poll(*session, after_seq, merged_text_from, reply);
  }
  fit_poll(reply);
  return reply;
}

std::optional<std::string> send_stream_message(const StreamTable& streams, const std::string& id,
                                               std::string message) {
  std::shared_ptr<StreamSession> session = streams.find(id);
  if (!session) return std::string("WebSocket session not active.");
  {
    std::lock_guard lock(session->mutex);
    if (!session->outgoing) return std::string("WebSocket is disconnected.");
    if (message.size() > kMaxMessageBytes) return std::string(kMessageTooLarge);
    if (!session->outgoing->try_send(message)) {
      if (session->outgoing->closed()) return std::string("Failed to send WebSocket message.");
      return std::string(kSendQueueFull);
    }
    push_frame(*session, direction::out, "message", std::move(message));
  }
  if (session->budget) enforce_budget(*session->budget);
  give_back_memory();
  return std::nullopt;
}

void stop_stream(StreamTable& streams, const std::string& id) {
  streams.stop(id);
}

}  // namespace tarmel::realtime
