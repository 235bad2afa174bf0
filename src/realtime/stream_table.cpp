#include "realtime/stream_table.hpp"

#include <algorithm>

namespace tarmel::realtime {

void StreamTable::insert(const std::string& id, std::shared_ptr<StreamSession> session) {
  std::shared_ptr<StreamSession> replaced;  // released after the lock
  std::lock_guard lock(mutex_);
  auto [it, added] = sessions_.try_emplace(id, session);
  if (!added) {
    replaced = std::move(it->second);
    it->second = std::move(session);
  }
  drop_old_ended();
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

void StreamTable::stop(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  StreamSession& s = *it->second;
  std::lock_guard session_lock(s.mutex);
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

void visit_stream_events(const StreamTable& streams, const std::string& id, std::uint64_t after_seq,
                         std::optional<std::uint64_t> merged_text_from,
                         const std::function<void(const StreamPollReply&, FrameRange)>& write) {
  StreamPollReply reply;
  if (merged_text_from) reply.merged_text_from = 0;
  std::shared_ptr<StreamSession> session = streams.find(id);
  if (!session) {
    write(reply, {});
    return;
  }
  std::lock_guard lock(session->mutex);
  const StreamSession& s = *session;
  reply.exists = true;
  reply.kind = s.kind;
  reply.connected = s.connected;
  reply.status_label = s.status_label;
  reply.elapsed_ms = elapsed_since_start(s);
  reply.total_frames = s.frames.size();
  if (merged_text_from) {
    const std::string& text = s.merged_text;
    std::uint64_t from = *merged_text_from;
    if (from > text.size() ||
        (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80))
      from = 0;
    reply.merged_text_from = from;
    reply.merged_text_bytes = text.size();
    reply.merged_text.assign(text, static_cast<std::size_t>(from));
  } else {
    reply.merged_text = s.merged_text;
  }
  // Sequence numbers are contiguous in the log, so the first new frame is found directly.
  auto first = s.frames.begin();
  if (!s.frames.empty() && after_seq >= s.frames.front().seq) {
    const std::uint64_t skip =
        std::min<std::uint64_t>(after_seq - s.frames.front().seq + 1, s.frames.size());
    first += static_cast<std::ptrdiff_t>(skip);
  }
  write(reply, {first, s.frames.end()});
}

StreamPollReply poll_stream_events(const StreamTable& streams, const std::string& id,
                                   std::uint64_t after_seq,
                                   std::optional<std::uint64_t> merged_text_from) {
  StreamPollReply out;
  visit_stream_events(streams, id, after_seq, merged_text_from,
                      [&](const StreamPollReply& reply, FrameRange frames) {
                        out = reply;
                        out.new_frames.assign(frames.first, frames.second);
                      });
  return out;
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
