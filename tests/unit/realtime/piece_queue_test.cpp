#include "realtime/piece_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tarmel::realtime {
namespace {

using Kind = PieceQueue::Item::Kind;
using Take = http_client::BodySink::Take;

// The engine's side fills the queue to its bound and is held; the reader's side takes the head
// and the pieces in order, and lets the exchange go on once it has taken half; a stop ends the
// exchange at its next piece, a held one included.
TEST(PieceQueue, HoldsTheExchangeWhileFullAndLetsItGoOnceHalfIsTaken) {
  boost::asio::io_context io;
  auto queue = std::make_shared<PieceQueue>(io.get_executor());
  std::atomic<int> resumes{0};
  queue->on_start([&] { ++resumes; });
  http_client::TransferResult head;
  head.status_code = 200;
  head.headers = {{"Content-Encoding", "gzip"}};
  queue->on_head(head);
  const std::string piece(kQueuedBytes / 8, 'x');
  int taken = 0;
  while (queue->on_body(piece) == Take::taken) ++taken;
  EXPECT_EQ(taken, 8);
  EXPECT_EQ(queue->on_body(piece), Take::full);
  queue->close(true);

  auto read = [&](int n) {
    return boost::asio::co_spawn(
        io,
        [&, n]() -> boost::asio::awaitable<std::vector<PieceQueue::Item>> {
          std::vector<PieceQueue::Item> out;
          for (int i = 0; i < n; ++i) out.push_back(co_await queue->next());
          co_return out;
        },
        boost::asio::use_future);
  };
  auto first = read(4);
  io.run();
  auto items = first.get();
  ASSERT_EQ(items[0].kind, Kind::head);
  EXPECT_EQ(items[0].status_code, 200);
  EXPECT_EQ(items[0].headers[0].value, "gzip");
  EXPECT_EQ(items[3].kind, Kind::bytes);
  EXPECT_EQ(resumes, 0);  // six eighths still queued
  io.restart();
  auto second = read(7);
  io.run();
  items = second.get();
  EXPECT_EQ(resumes, 1);  // once, when half was taken
  EXPECT_EQ(items[4].kind, Kind::bytes);
  EXPECT_EQ(items[5].kind, Kind::end);
  EXPECT_TRUE(items[5].whole);

  auto stopped = std::make_shared<PieceQueue>(io.get_executor());
  stopped->on_start([&] { ++resumes; });
  while (stopped->on_body(piece) == Take::taken) {
  }
  stopped->stop();
  EXPECT_EQ(resumes, 2);  // the held piece comes again, to be refused
  EXPECT_EQ(stopped->on_body(piece), Take::stop);
}

// A head counts at the room its fields take: one whose fields hold the queue's bound leaves no
// room for a piece until the reader has taken it, then the held exchange goes on.
TEST(PieceQueue, AHeadCountsWithItsFields) {
  boost::asio::io_context io;
  PieceQueue queue(io.get_executor());
  int resumes = 0;
  queue.on_start([&] { ++resumes; });
  http_client::TransferResult head;
  head.status_code = 200;
  for (int i = 0; i < 64; ++i)
    head.headers.push_back({"X-Field", std::string(kQueuedBytes / 64, 'v')});
  queue.on_head(head);
  EXPECT_EQ(queue.on_body("x"), Take::full);
  auto read = boost::asio::co_spawn(io, queue.next(), boost::asio::use_future);
  io.run();
  EXPECT_EQ(read.get().kind, Kind::head);
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(queue.on_body("x"), Take::taken);
}

// A body of 1-byte chunks fills the queue as large pieces do: the pieces join into blocks, each
// item's room counts, and the queue holds about its bound in bytes and a few dozen items, never
// an item per byte.
TEST(PieceQueue, TinyPiecesJoinIntoBlocksAndTheQueueHoldsAboutItsBound) {
  boost::asio::io_context io;
  PieceQueue queue(io.get_executor());
  queue.on_start([] {});
  std::size_t taken = 0;
  for (char c = 'a'; queue.on_body(std::string_view(&c, 1)) == Take::taken;
       c = c == 'z' ? 'a' : c + 1)
    ++taken;
  EXPECT_LE(taken, kQueuedBytes);
  EXPECT_GE(taken, kQueuedBytes / 4);
  queue.close(true);
  auto read = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::pair<std::size_t, std::string>> {
        std::pair<std::size_t, std::string> out;
        for (PieceQueue::Item item = co_await queue.next(); item.kind != Kind::end;
             item = co_await queue.next()) {
          ++out.first;
          out.second += item.bytes;
        }
        co_return out;
      },
      boost::asio::use_future);
  io.run();
  const auto [items, bytes] = read.get();
  EXPECT_LE(items, kQueuedBytes / kJoinedBlockBytes + 1);
  ASSERT_EQ(bytes.size(), taken);
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 'a' + i % 26) << i;
}

}  // namespace
}  // namespace tarmel::realtime
