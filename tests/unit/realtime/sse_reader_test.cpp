#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <random>

#include "http_client/compress.hpp"
#include "realtime/sse_session.hpp"

namespace tarmel::realtime {
namespace {

using Take = http_client::BodySink::Take;

// Events logged so far (the log itself keeps only the last ones).
std::uint64_t logged(const StreamSession& s) {
  std::lock_guard lock(s.mutex);
  return s.next_seq - 1;
}

// A reader whose queue holds many blocks shares its worker: a task of the same worker runs
// between any two blocks, and never finds more than the events of 16 KiB of decoded text
// logged since its last turn. Plain blocks, and gzip blocks that each decode to less than one
// decoding step, so that nothing but the blocks themselves splits the decoding.
TEST(SseReader, GivesItsWorkerBackBetweenBlocks) {
  struct Row {
    const char* name;
    bool gzip;
  };
  for (const Row& row : {Row{"plain", false}, Row{"gzip", true}}) {
    SCOPED_TRACE(row.name);
    boost::asio::io_context io;  // one worker for the reader and its neighbour
    auto queue = std::make_shared<PieceQueue>(io.get_executor());
    queue->on_start([] {});
    http_client::TransferResult head;
    head.status_code = 200;
    if (row.gzip) head.headers = {{"Content-Encoding", "gzip"}};
    queue->on_head(head);

    // Plain: whole events, 64 KiB pieces until the queue is full. Gzip: events of random hex
    // digits (about half their size once compressed), in 64 KiB pieces of the coded body.
    std::string event = "data: x\n\n";
    std::uint64_t events = 0;
    std::size_t blocks = 0;
    if (!row.gzip) {
      std::string piece;
      while (piece.size() + event.size() <= kJoinedBlockBytes) piece += event;
      for (; queue->on_body(piece) == Take::taken; ++blocks) events += piece.size() / event.size();
    } else {
      std::mt19937 random(7);
      std::string text;
      event = "data: " + std::string(32, '0') + "\n\n";
      for (events = 0; text.size() < (std::size_t{4} << 20); ++events) {
        for (std::size_t i = 6; i < 38; ++i) event[i] = "0123456789abcdef"[random() % 16];
        text += event;
      }
      const std::string coded = http_client::testing::zlib_compress(text, 31);
      for (std::size_t at = 0; at < coded.size(); at += kJoinedBlockBytes, ++blocks)
        ASSERT_EQ(queue->on_body(std::string_view(coded).substr(at, kJoinedBlockBytes)),
                  Take::taken);
    }
    queue->close(true);
    ASSERT_GT(blocks, 16u);

    auto session = std::make_shared<StreamSession>();
    SessionWriter writer(session, runtime::AbortHandle());
    bool done = false;
    auto reading = boost::asio::co_spawn(io, read_queued_stream(queue, writer, "http://127.0.0.1/"),
                                         boost::asio::use_future);
    std::vector<std::uint64_t> turns;  // events logged at each turn of the neighbour
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          while (!done) {
            turns.push_back(logged(*session));
            co_await boost::asio::post(io, boost::asio::use_awaitable);
            if (reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready) done = true;
          }
        },
        boost::asio::detached);
    io.run();
    reading.get();

    ASSERT_EQ(logged(*session), events + 1);  // the open frame, then every event
    EXPECT_EQ(session->frames.back().data, event.substr(6, event.size() - 8));
    std::size_t between = 0;
    std::uint64_t most = 0;
    for (std::size_t i = 1; i < turns.size(); ++i) {
      if (turns[i - 1] > 1 && turns[i] < events + 1) ++between;
      most = std::max(most, turns[i] - turns[i - 1]);
    }
    EXPECT_GE(between, blocks - 2);
    EXPECT_LE(most, (std::size_t{16} << 10) / event.size() + 1);
  }
}

}  // namespace
}  // namespace tarmel::realtime
