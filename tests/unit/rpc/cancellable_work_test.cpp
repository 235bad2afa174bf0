// Work the page can cancel by its call id and that ends at its time limit: each way it ends is
// told apart, a cancel that overtook the work is kept for it, and nothing stays entered.
#include "rpc/cancellable_work.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <thread>

#include "runtime/runtime.hpp"

namespace tarmel::rpc {
namespace {

using namespace std::chrono_literals;

// Waits `wait`, then gives "done".
boost::asio::awaitable<Result<std::string>> slow_work(std::chrono::milliseconds wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
  Result<std::string> out = std::string("done");
  co_return out;
}

TEST(CancellableWork, EndsDoneCancelledOrTimedOut) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarmel-cancellable-" + std::to_string(::getpid()));
  auto state = std::make_shared<AppState>(storage::StoragePaths::under(dir), "token", "page",
                                          storage::StoredModel{});
  runtime::Runtime rt;
  enum class Cancel { none, before, during };
  struct Row {
    const char* what;
    Cancel cancel;
    std::chrono::milliseconds work, limit;
    bool done, timed_out;
  };
  for (const Row& row : {
           Row{"done within its limit", Cancel::none, 1ms, 60s, true, false},
           Row{"cancelled while it runs", Cancel::during, 60s, 60s, false, false},
           Row{"cancelled before it began", Cancel::before, 1ms, 60s, false, false},
           Row{"past its limit", Cancel::none, 60s, 50ms, false, true},
       }) {
    SCOPED_TRACE(row.what);
    const std::string id = row.what;
    if (row.cancel == Cancel::before) state->in_flight.cancel(id);
    auto end = boost::asio::co_spawn(rt.executor(),
                                     run_cancellable(*state, id, row.limit, slow_work(row.work)),
                                     boost::asio::use_future);
    if (row.cancel == Cancel::during) {
      // Entered before it runs: wait for the entry, then cancel as the page does.
      std::optional<runtime::AbortHandle> handle;
      while (!(handle = state->in_flight.take(id))) std::this_thread::yield();
      state->in_flight.add(id, *handle);
      state->in_flight.cancel(id);
    }
    ASSERT_EQ(end.wait_for(30s), std::future_status::ready);
    const CancellableEnd<Result<std::string>> got = end.get();
    EXPECT_EQ(got.value.has_value(), row.done);
    if (got.value) {
      EXPECT_EQ(got.value->value(), "done");
    }
    EXPECT_EQ(got.timed_out, row.timed_out);
    EXPECT_FALSE(state->in_flight.take(id));
  }
  // A cancel that comes after its work ended is not kept for a later one under the same id.
  state->in_flight.cancel("done within its limit");
  auto again = boost::asio::co_spawn(
      rt.executor(),
      run_cancellable(*state, std::string("done within its limit"), 60s, slow_work(1ms)),
      boost::asio::use_future);
  EXPECT_TRUE(again.get().value.has_value());
}

}  // namespace
}  // namespace tarmel::rpc
