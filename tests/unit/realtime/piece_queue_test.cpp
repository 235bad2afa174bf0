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

}  // namespace
}  // namespace tarmel::realtime
