#include "realtime/stream_table.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <regex>

#include "json/write.hpp"
#include "realtime/session_task.hpp"

namespace tarmel::realtime {
namespace {

std::shared_ptr<StreamSession> make_session(const char* kind) {
  auto s = std::make_shared<StreamSession>();
  s->kind = kind;
  s->status_label = "Connecting";
  return s;
}

void push_many(StreamSession& s, int n) {
  std::lock_guard lock(s.mutex);
  for (int i = 0; i < n; ++i) push_frame(s, direction::in, "message", "x");
}

TEST(FrameLog, TrimsTwoHundredOldestWhenFull) {
  StreamSession s;
  push_many(s, 1000);
  ASSERT_EQ(s.frames.size(), 1000u);
  EXPECT_EQ(s.frames.front().seq, 1u);
  push_many(s, 1);
  ASSERT_EQ(s.frames.size(), 801u);
  EXPECT_EQ(s.frames.front().seq, 201u);
  EXPECT_EQ(s.frames.back().seq, 1001u);
  // The event stream case: an open frame, 1,199 events and a close frame.
  StreamSession t;
  push_many(t, 1201);
  EXPECT_EQ(t.frames.size(), 801u);
  EXPECT_EQ(t.frames.front().seq, 401u);
  EXPECT_EQ(t.frames.back().seq, 1201u);
}

TEST(FrameLog, KeepsItsDataWithinTheByteBudget) {
  StreamSession s;
  std::lock_guard lock(s.mutex);
  // Five frames of 20 MiB: the oldest go, the newest is always kept.
  for (int i = 0; i < 5; ++i) push_frame(s, direction::in, "text", std::string(20 << 20, 'a'));
  ASSERT_EQ(s.frames.size(), 3u);
  EXPECT_EQ(s.frames.front().seq, 3u);
  EXPECT_EQ(s.frame_bytes, (std::size_t{60} << 20) + 3 * 4);  // the event names count too
  push_frame(s, direction::in, "text", std::string(kMaxMessageBytes, 'b'));
  EXPECT_EQ(s.frames.size(), 3u);
  EXPECT_LE(s.frame_bytes, kMaxLogBytes);
  // The count trim keeps the byte count right as well.
  for (int i = 0; i < 1200; ++i) push_frame(s, direction::in, "text", "xy");
  std::size_t sum = 0;
  for (const StreamFrame& f : s.frames) sum += f.size_bytes + f.event_type.size();
  EXPECT_EQ(s.frame_bytes, sum);
  EXPECT_EQ(s.frames.back().seq, s.frames.front().seq + s.frames.size() - 1);
}

TEST(FrameLog, MergedTextStopsAtItsBudgetWithOneNotice) {
  StreamSession s;
  s.merged_text_budget = 10;
  std::lock_guard lock(s.mutex);
  for (const char* piece : {"abcd", "efgh", "ij", "", "k", "l"}) {
    append_merged_text(s, piece);
    push_frame(s, direction::in, "message", piece);
  }
  EXPECT_EQ(s.merged_text, "abcdefghij");
  append_merged_text(s, "");  // still fits, but the text is full: nothing more is added
  for (const char* piece : {"k", "lmnopqrstuvwxyz", "m"}) {
    append_merged_text(s, piece);
    push_frame(s, direction::in, "message", piece);
  }
  EXPECT_EQ(s.merged_text, "abcdefghij");
  std::vector<std::string> notices;
  for (const StreamFrame& f : s.frames)
    if (f.direction == direction::sys) notices.push_back(f.event_type + ": " + f.data);
  EXPECT_EQ(notices,
            std::vector<std::string>{
                "error: Merged text reached its limit of 10 bytes: later pieces are not added"});
  EXPECT_EQ(s.frames.size(), 10u);  // every event logged, plus the notice

  // The text's room never goes past the budget.
  StreamSession big;
  big.merged_text_budget = 5000;
  for (int i = 0; i < 6; ++i) append_merged_text(big, std::string(1000, 'x'));
  EXPECT_EQ(big.merged_text.size(), 5000u);
  EXPECT_EQ(big.merged_text.capacity(), 5000u);
}

TEST(FrameLog, FrameFields) {
  StreamSession s;
  {
    std::lock_guard lock(s.mutex);
    push_frame(s, direction::sys, "open", "h\xC3\xA9llo");
  }
  const StreamFrame& f = s.frames.back();
  EXPECT_EQ(f.seq, 1u);
  EXPECT_EQ(f.direction, "sys");
  EXPECT_EQ(f.event_type, "open");
  EXPECT_EQ(f.size_bytes, 6u);
  EXPECT_TRUE(std::regex_match(f.timestamp, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)")))
      << f.timestamp;
  EXPECT_EQ(s.next_seq, 2u);
}

TEST(FrameLog, ClockText) {
  EXPECT_EQ(clock_text(LocalTime{0, 0, 0}), "00:00:00.000");
  EXPECT_EQ(clock_text(LocalTime{50'587, 123'999'999, 0}), "14:03:07.123");
  EXPECT_EQ(clock_text(LocalTime{50'587, 5'000'000, 3600}), "15:03:07.005");
  EXPECT_EQ(clock_text(LocalTime{-1, 0, 0}), "23:59:59.000");
  EXPECT_EQ(clock_text(LocalTime{86'399, 1'000'000'000, 0}), "23:59:60.000");
}

TEST(StreamTable, PollUnknownIdIsIdle) {
  StreamTable t;
  StreamPollReply r = poll_stream_events(t, "nope", 0);
  EXPECT_FALSE(r.exists);
  EXPECT_EQ(r.kind, "");
  EXPECT_FALSE(r.connected);
  EXPECT_EQ(r.status_label, "Idle");
  EXPECT_EQ(r.elapsed_ms, 0u);
  EXPECT_EQ(r.total_frames, 0u);
  EXPECT_TRUE(r.new_frames.empty());
}

TEST(StreamTable, PollGivesFramesAfterSeq) {
  StreamTable t;
  auto s = make_session("sse");
  push_many(*s, 1100);  // holds 201..1100
  s->merged_text = "Hi";
  t.insert("a", s);
  struct Case {
    std::uint64_t after;
    std::size_t count;
    std::uint64_t first;
  };
  for (Case c : {Case{0, 900, 201}, Case{150, 900, 201}, Case{200, 900, 201}, Case{201, 899, 202},
                 Case{1099, 1, 1100}, Case{1100, 0, 0}, Case{~0ULL, 0, 0}}) {
    StreamPollReply r = poll_stream_events(t, "a", c.after);
    EXPECT_TRUE(r.exists);
    EXPECT_EQ(r.total_frames, 900u);
    EXPECT_EQ(r.merged_text, "Hi");
    ASSERT_EQ(r.new_frames.size(), c.count) << c.after;
    if (c.count) {
      EXPECT_EQ(r.new_frames.front().seq, c.first);
    }
  }
}

TEST(StreamTable, PollGivesTheRestOfTheMergedText) {
  StreamTable t;
  auto s = make_session("sse");
  s->merged_text = "h\xC3\xA9llo";  // six bytes, "é" at 1 and 2
  t.insert("a", s);
  struct Case {
    std::optional<std::uint64_t> from;
    std::string text;
    std::optional<std::uint64_t> used;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "h\xC3\xA9llo", std::nullopt},
      {0, "h\xC3\xA9llo", 0},
      {1, "\xC3\xA9llo", 1},
      {2, "h\xC3\xA9llo", 0},  // inside a character: the whole text again
      {6, "", 6},
      {7, "h\xC3\xA9llo", 0},  // past the end
  };
  for (const Case& c : cases) {
    StreamPollReply r = poll_stream_events(t, "a", 0, c.from);
    EXPECT_EQ(r.merged_text, c.text) << c.from.value_or(99);
    EXPECT_EQ(r.merged_text_from, c.used) << c.from.value_or(99);
    EXPECT_EQ(r.merged_text_bytes, c.from ? 6u : 0u);
  }
  StreamPollReply idle = poll_stream_events(t, "nope", 0, 5);
  EXPECT_EQ(idle.merged_text_from, 0u);
  EXPECT_EQ(idle.merged_text_bytes, 0u);
}

TEST(StreamTable, SendErrorsAndSuccess) {
  boost::asio::io_context io;
  StreamTable t;
  EXPECT_EQ(send_stream_message(t, "x", "hi"), "WebSocket session not active.");

  auto sse = make_session("sse");
  t.insert("sse", sse);
  EXPECT_EQ(send_stream_message(t, "sse", "hi"), "WebSocket is disconnected.");

  auto ws = make_session("ws");
  ws->outgoing = std::make_shared<OutgoingQueue>(io.get_executor(), kMaxQueuedBytes);
  t.insert("ws", ws);
  EXPECT_EQ(send_stream_message(t, "ws", "hi"), std::nullopt);
  ASSERT_EQ(ws->frames.size(), 1u);
  EXPECT_EQ(ws->frames.back().direction, "out");
  EXPECT_EQ(ws->frames.back().event_type, "message");
  EXPECT_EQ(ws->frames.back().data, "hi");

  // A text of exactly the limit fits an empty queue; one byte more is too large; a text that
  // does not fit beside those still waiting is refused as such. Neither logs anything.
  auto big = make_session("ws");
  big->outgoing = std::make_shared<OutgoingQueue>(io.get_executor(), kMaxQueuedBytes);
  t.insert("big", big);
  EXPECT_EQ(send_stream_message(t, "big", std::string(kMaxMessageBytes + 1, 'a')),
            kMessageTooLarge);
  EXPECT_EQ(send_stream_message(t, "big", std::string(kMaxMessageBytes, 'a')), std::nullopt);
  EXPECT_EQ(send_stream_message(t, "big", ""), kSendQueueFull);
  EXPECT_EQ(big->frames.size(), 1u);
  EXPECT_EQ(big->frames.back().size_bytes, kMaxMessageBytes);

  // The task ended: its queue is closed, the session keeps its sending end.
  {
    std::lock_guard lock(ws->mutex);
    mark_ended(*ws, "Closed");
  }
  EXPECT_EQ(send_stream_message(t, "ws", "late"), "Failed to send WebSocket message.");
  EXPECT_EQ(ws->frames.size(), 1u);

  stop_stream(t, "ws");
  EXPECT_EQ(send_stream_message(t, "ws", "after stop"), "WebSocket is disconnected.");
}

TEST(StreamTable, StopIsIdempotentAndKeepsEndedLabels) {
  StreamTable t;
  auto s = make_session("ws");
  runtime::AbortHandle task;
  s->task = task;
  t.insert("a", s);
  stop_stream(t, "a");
  EXPECT_TRUE(task.is_aborted());
  EXPECT_FALSE(s->connected);
  EXPECT_EQ(s->status_label, "Disconnected");
  ASSERT_EQ(s->frames.size(), 1u);
  EXPECT_EQ(s->frames.back().direction, "sys");
  EXPECT_EQ(s->frames.back().event_type, "close");
  EXPECT_EQ(s->frames.back().data, "Disconnected by client");
  stop_stream(t, "a");
  EXPECT_EQ(s->frames.size(), 1u);
  stop_stream(t, "unknown");

  auto ended = make_session("sse");
  {
    std::lock_guard lock(ended->mutex);
    mark_ended(*ended, "Stream Completed");
  }
  t.insert("b", ended);
  stop_stream(t, "b");
  EXPECT_EQ(ended->status_label, "Stream Completed");
  EXPECT_TRUE(ended->frames.empty());
  // A session that ended stays visible to polls.
  EXPECT_EQ(poll_stream_events(t, "b", 0).status_label, "Stream Completed");
}

TEST(StreamTable, WriterIsSilentAfterAStop) {
  StreamTable t;
  auto s = make_session("sse");
  runtime::AbortHandle task;
  s->task = task;
  t.insert("a", s);
  SessionWriter writer(s, task);
  EXPECT_TRUE(writer.transition("Streaming", direction::sys, "open", "x", false));
  stop_stream(t, "a");
  EXPECT_FALSE(writer.transition("Stream Completed", direction::sys, "close", "y", true));
  EXPECT_EQ(s->status_label, "Disconnected");
  EXPECT_EQ(s->frames.size(), 2u);
}

TEST(StreamTable, KeepsOnlyTheMostRecentEndedSessions) {
  StreamTable t;
  auto live = make_session("ws");
  t.insert("live", live);
  for (int i = 0; i < 100; ++i) {
    auto s = make_session("sse");
    {
      std::lock_guard lock(s->mutex);
      mark_ended(*s, "Stream Completed");
    }
    t.insert("e" + std::to_string(i), s);
  }
  EXPECT_EQ(t.size(), kKeptEndedSessions + 1);
  EXPECT_TRUE(poll_stream_events(t, "live", 0).exists);
  EXPECT_FALSE(poll_stream_events(t, "e35", 0).exists);
  EXPECT_EQ(poll_stream_events(t, "e35", 0).status_label, "Idle");
  EXPECT_TRUE(poll_stream_events(t, "e36", 0).exists);
  EXPECT_TRUE(poll_stream_events(t, "e99", 0).exists);
}

TEST(StreamBudget, EndedSessionsGiveUpTheirPayloadsOldestFirst) {
  constexpr std::size_t kKiB = 1024;
  StreamTable t(100 * kKiB);
  const auto session = [&](const char* id) {
    auto s = make_session("ws");
    s->budget = t.budget();
    t.insert(id, s);
    return s;
  };
  // Three ended sessions of 40 KiB of frames and 8 KiB of merged text each.
  std::vector<std::shared_ptr<StreamSession>> ended;
  for (const char* id : {"a", "b", "c"}) {
    auto s = session(id);
    SessionWriter writer(s, runtime::AbortHandle());
    writer.update([](StreamSession& x) {
      push_frame(x, direction::sys, "open", "Connected");
      for (int i = 0; i < 4; ++i) push_frame(x, direction::in, "text", std::string(10 * kKiB, 'x'));
      append_merged_text(x, std::string(8 * kKiB, 'm'));
      mark_ended(x, "Closed");
    });
    ended.push_back(s);
  }
  // Past the budget: a's payloads went, then b's oldest frames, until it was kept.
  EXPECT_LE(t.budget()->held(), 100 * kKiB);
  EXPECT_EQ(ended[0]->merged_text, "<merged text dropped to free memory: 8192 bytes>");
  EXPECT_EQ(ended[0]->frames.front().data, "Connected");  // small payloads stay
  for (std::size_t i = 1; i < ended[0]->frames.size(); ++i) {
    EXPECT_EQ(ended[0]->frames[i].data, "<payload dropped to free memory: 10240 bytes>");
    EXPECT_EQ(ended[0]->frames[i].size_bytes, 10 * kKiB);
  }
  EXPECT_EQ(ended[2]->merged_text.size(), 8 * kKiB);
  EXPECT_EQ(ended[2]->frames.back().data.size(), 10 * kKiB);

  // A live session is held only to its own budgets, whatever the others hold.
  auto live = session("live");
  SessionWriter(live, runtime::AbortHandle()).update([](StreamSession& x) {
    for (int i = 0; i < 20; ++i) push_frame(x, direction::in, "text", std::string(10 * kKiB, 'y'));
  });
  EXPECT_EQ(live->frame_bytes, 20 * (10 * kKiB + 4));
  for (const auto& s : ended) {
    EXPECT_EQ(s->merged_text.size(), 48u);
    for (const StreamFrame& f : s->frames) EXPECT_LE(f.data.size(), 64u);
  }
  // Left: "open" "Connected", four "text" frames with their markers, the merged text's marker.
  EXPECT_EQ(t.budget()->held(), live->frame_bytes + 3 * (4 + 9 + 4 * (4 + 45) + 48));

  // What sessions held leaves the count with them.
  ended.clear();
  live.reset();
  for (const char* id : {"a", "b", "c", "live"}) t.stop(id);
  t.insert("a", make_session("ws"));
  t.insert("b", make_session("ws"));
  t.insert("c", make_session("ws"));
  t.insert("live", make_session("ws"));
  EXPECT_EQ(t.budget()->held(), 0u);
}

// A session entered in `t`, counted against its budget.
std::shared_ptr<StreamSession> budgeted(StreamTable& t, const std::string& id) {
  auto s = make_session("sse");
  s->budget = t.budget();
  t.insert(id, s);
  return s;
}

TEST(StreamBudget, EventNamesCountAndGoWithThePayloads) {
  StreamTable t(64 * 1024);
  auto named = budgeted(t, "named");
  const std::string name(200, 'E');
  SessionWriter(named, runtime::AbortHandle()).update([&](StreamSession& x) {
    for (int i = 0; i < 100; ++i) push_incoming_frame(x, name, "x");
    mark_ended(x, "Stream Completed");
  });
  EXPECT_EQ(named->frame_bytes, 100 * 201u);
  EXPECT_EQ(t.budget()->held(), 100 * 201u);
  // A live session passes the budget: the ended one gives up its names, oldest first.
  auto live = budgeted(t, "live");
  SessionWriter(live, runtime::AbortHandle()).update([](StreamSession& x) {
    push_frame(x, direction::in, "text", std::string(50 * 1024, 'y'));
  });
  EXPECT_LE(t.budget()->held(), 64 * 1024u);
  EXPECT_EQ(named->frames.front().event_type, "<event name dropped to free memory: 200 bytes>");
  EXPECT_EQ(named->frames.front().data, "x");
  EXPECT_EQ(named->frames.back().event_type, name);
  std::size_t sum = 0;
  for (const StreamFrame& f : named->frames) sum += f.event_type.size() + f.data.size();
  EXPECT_EQ(named->frame_bytes, sum);
}

TEST(StreamBudget, EndedSessionsWithNothingToGiveAreNotVisitedAgain) {
  StreamTable t(64 * 1024);
  // Ended sessions of small frames: nothing of them can be dropped.
  std::vector<std::shared_ptr<StreamSession>> small;
  for (int i = 0; i < 10; ++i) {
    auto s = budgeted(t, "small" + std::to_string(i));
    SessionWriter(s, runtime::AbortHandle()).update([](StreamSession& x) {
      for (int k = 0; k < 100; ++k) push_frame(x, direction::in, "text", "tiny");
      mark_ended(x, "Closed");
    });
    small.push_back(s);
  }
  EXPECT_EQ(t.budget()->droppable(), 10u);
  // A live session passes the budget: one walk finds nothing to drop, then none is kept.
  auto live = budgeted(t, "live");
  SessionWriter writer(live, runtime::AbortHandle());
  writer.update(
      [](StreamSession& x) { push_frame(x, direction::in, "text", std::string(64 * 1024, 'y')); });
  EXPECT_TRUE(t.budget()->over());
  EXPECT_EQ(t.budget()->droppable(), 0u);
  for (const auto& s : small) EXPECT_EQ(s->dropped_frames, 100u);
  // A session that ends later with payloads to give is the next to give them.
  auto big = budgeted(t, "big");
  SessionWriter(big, runtime::AbortHandle()).update([](StreamSession& x) {
    push_frame(x, direction::in, "text", std::string(8 * 1024, 'b'));
    mark_ended(x, "Closed");
  });
  EXPECT_EQ(big->frames.front().data, "<payload dropped to free memory: 8192 bytes>");
  EXPECT_EQ(t.budget()->droppable(), 0u);
}

TEST(StreamTable, PollAnswersAreBounded) {
  StreamTable t;
  auto s = make_session("ws");
  {
    std::lock_guard lock(s->mutex);
    // Control characters are written six bytes each: 512 KiB of them are 3 MiB of JSON.
    for (int i = 0; i < 8; ++i)
      push_frame(*s, direction::in, "text", std::string(512 << 10, '\x01'));
    push_frame(*s, direction::in, "text", std::string(kMaxMessageBytes, '\x01'));
    push_frame(*s, direction::in, "text", "after");
    // "é", a control character and a letter, over and over: 16 MiB of merged text.
    std::string text;
    while (text.size() < kMaxMergedTextBytes) text += "\xC3\xA9\x02z";
    text.resize(kMaxMergedTextBytes);
    s->merged_text = text;
  }
  t.insert("a", s);
  std::uint64_t after = 0;
  std::uint64_t from = 0;
  std::string merged;
  std::vector<std::size_t> per_answer;
  for (;;) {
    StreamPollReply r = poll_stream_events(t, "a", after, from);
    if (r.new_frames.empty() && r.merged_text.empty()) break;
    std::size_t bytes = 0;
    for (const StreamFrame& f : r.new_frames) {
      EXPECT_EQ(f.seq, after + 1);
      after = f.seq;
      bytes += frame_json_size(f);
    }
    per_answer.push_back(r.new_frames.size());
    if (r.new_frames.size() > 1) {
      EXPECT_LE(bytes, kPollFramesBytes);
    }
    if (bytes > kPollFramesBytes) {
      EXPECT_TRUE(r.merged_text.empty());  // a large frame goes alone
    }
    EXPECT_LE(json::string_size(r.merged_text) - 2, kPollMergedBytes);
    ASSERT_EQ(r.merged_text_from, from);
    merged += r.merged_text;
    from = r.merged_text_bytes;
    EXPECT_EQ(from, merged.size());
  }
  // Two frames of 3 MiB of JSON in each of four answers, the large frame alone, the last one.
  EXPECT_EQ(per_answer, (std::vector<std::size_t>{2, 2, 2, 2, 1, 1}));
  EXPECT_EQ(after, 10u);
  EXPECT_EQ(merged, s->merged_text);
  // A caller that does not say how much of the merged text it has gets all of it.
  EXPECT_EQ(poll_stream_events(t, "a", 10).merged_text.size(), kMaxMergedTextBytes);
}

TEST(StreamTable, RestartUnderTheSameIdReplaces) {
  StreamTable t;
  auto first = make_session("ws");
  t.insert("a", first);
  t.stop("a");
  auto second = make_session("sse");
  t.insert("a", second);
  EXPECT_EQ(poll_stream_events(t, "a", 0).kind, "sse");
  EXPECT_TRUE(poll_stream_events(t, "a", 0).connected);
  EXPECT_EQ(first->status_label, "Disconnected");
}

boost::asio::awaitable<void> count_run(int* runs) {
  ++*runs;
  co_return;
}

// The page sends start and stop as two calls, and the stop may be served first.
TEST(StreamTable, AStopThatComesFirstStopsItsStartWhenItComes) {
  StreamTable t;
  boost::asio::io_context io;
  int tasks_started = 0;
  const auto make_task = [&](SessionWriter) { return count_run(&tasks_started); };
  auto launch = [&](const std::string& id) {
    auto s = make_session("ws");
    s->outgoing = std::make_shared<OutgoingQueue>(io.get_executor(), kMaxQueuedBytes);
    launch_session(t, id, io.get_executor(), s, make_task);
    io.run();
    io.restart();
    return s;
  };
  const auto expect_stopped = [](const std::shared_ptr<StreamSession>& s) {
    EXPECT_FALSE(s->connected);
    EXPECT_EQ(s->status_label, "Disconnected");
    EXPECT_FALSE(s->outgoing);
    ASSERT_EQ(s->frames.size(), 1u);
    EXPECT_EQ(s->frames.back().data, "Disconnected by client");
  };

  stop_stream(t, "early");
  stop_stream(t, "early");  // once is enough
  EXPECT_EQ(t.remembered_stops(), 1u);
  auto early = launch("early");
  expect_stopped(early);
  EXPECT_EQ(tasks_started, 0);
  EXPECT_EQ(t.find("early"), early);
  EXPECT_EQ(t.remembered_stops(), 0u);
  // The stop was used up: a later start under the id runs.
  EXPECT_TRUE(launch("early")->connected);
  EXPECT_EQ(tasks_started, 1);

  // A stop that comes between the task's start and the entry stops the session as it enters.
  auto between = make_session("sse");
  runtime::AbortHandle task;
  between->task = task;
  t.stop("between");
  t.insert("between", between);
  EXPECT_TRUE(task.is_aborted());
  expect_stopped(between);

  // Stops for known ids and a start's own stop remember nothing; neither does a second stop.
  t.stop("early");
  t.stop_earlier("never started");
  EXPECT_EQ(t.remembered_stops(), 0u);
  EXPECT_FALSE(t.insert_if_stopped("never started", make_session("ws")));
  EXPECT_EQ(t.find("never started"), nullptr);
}

TEST(StreamTable, RememberedStopsAreBoundedInNumberAndSize) {
  StreamTable t;
  // An id of any length is remembered in a fixed few bytes, and matched exactly.
  const std::string long_id(8 << 20, 'i');
  t.stop(long_id);
  t.stop(long_id + "j");
  EXPECT_EQ(t.remembered_stops(), 2u);
  auto s = make_session("ws");
  EXPECT_TRUE(t.insert_if_stopped(long_id, s));
  EXPECT_FALSE(s->connected);
  EXPECT_FALSE(t.insert_if_stopped(long_id, make_session("ws")));

  // Past the bound the oldest are forgotten: their starts open as before.
  for (std::size_t i = 0; i < kRememberedStops + 44; ++i) t.stop("n" + std::to_string(i));
  EXPECT_EQ(t.remembered_stops(), kRememberedStops);
  EXPECT_FALSE(t.insert_if_stopped(long_id + "j", make_session("ws")));
  EXPECT_FALSE(t.insert_if_stopped("n43", make_session("ws")));
  EXPECT_TRUE(t.insert_if_stopped("n44", make_session("ws")));
  EXPECT_TRUE(t.insert_if_stopped("n299", make_session("ws")));
}

}  // namespace
}  // namespace tarmel::realtime
