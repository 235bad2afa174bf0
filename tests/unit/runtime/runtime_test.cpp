/*
 * Checks the coroutine runtime. Runtime runs posted work on four worker threads, and block_on
 * drives an awaitable to its end from the calling thread, giving its value or rethrowing.
 * run_blocking moves a job to the blocking pool and resumes on a worker. AbortHandle, through
 * run_abortable and spawn_abortable, ends a task at its next suspension. wait_both runs two
 * awaitables at once, and Channel is a bounded queue whose receive can be aborted. Threads are
 * ordered with promises, futures and short sleeps.
 */
#include "runtime/runtime.hpp"
#include <memory>
#include <string>
#include <vector>
#include "runtime/abort.hpp"
#include "runtime/blocking.hpp"
#include "runtime/channel.hpp"
#include "runtime/wait_both.hpp"

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tarmel::runtime::AbortHandle;
using tarmel::runtime::Channel;
using tarmel::runtime::Runtime;

namespace {

// The timer runs on the coroutine's own executor, so an abort can end the wait here.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<int> slow_value(int v, std::chrono::milliseconds d) {
  co_await sleep_for(d);
  co_return v;
}

}  // namespace

TEST(Runtime, RunsWorkOnExactlyFourWorkerThreads) {
  Runtime rt;
  std::mutex m;
  std::set<std::thread::id> ids;
  std::atomic<int> inside{0}, most{0};
  // Eight tasks that each block their thread for a while: at most four run at once.
  std::vector<std::future<void>> done;
  // Each task counts itself into `inside` and raises `most` to the peak it sees. The 30 ms sleep
  // keeps tasks overlapping, so all four workers are busy at once.
  for (int i = 0; i < 8; ++i) {
    done.push_back(asio::post(rt.io_context(), std::packaged_task<void()>([&] {
                                int now = ++inside;
                                int seen = most.load();
                                // On failure compare_exchange_weak reloads `seen`, so the loop
                                // ends once `most` is at least `now` and never lowers it.
                                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                                }
                                {
                                  std::lock_guard l(m);
                                  ids.insert(std::this_thread::get_id());
                                }
                                std::this_thread::sleep_for(30ms);
                                --inside;
                              })));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(most.load(), 4);
  // block_on is not used here, so the test thread must not have run any of the tasks.
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(Runtime, BlockOnGivesResultAndRethrows) {
  Runtime rt;
  EXPECT_EQ(rt.block_on(slow_value(7, 1ms)), 7);
  // The throw comes before any suspension, and block_on must still rethrow it.
  auto boom = []() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(rt.block_on(boom()), std::runtime_error);
}

TEST(Runtime, RunBlockingUsesThePoolAndReturnsToTheRuntime) {
  Runtime rt;
  auto body = [&]() -> asio::awaitable<std::pair<bool, bool>> {
    auto caller = std::this_thread::get_id();
    auto pool_thread = co_await tarmel::runtime::run_blocking(
        rt.blocking_pool(), [] { return std::this_thread::get_id(); });
    // True only if the coroutine resumed on the io_context after the pool job ended, not on the
    // pool thread.
    bool back_on_worker = rt.io_context().get_executor().running_in_this_thread();
    co_return std::pair{pool_thread != caller, back_on_worker};
  };
  auto [other_thread, back] = rt.block_on(body());
  EXPECT_TRUE(other_thread);
  EXPECT_TRUE(back);

  auto failing = [&]() -> asio::awaitable<void> {
    co_await tarmel::runtime::run_blocking(rt.blocking_pool(),
                                           []() -> void { throw std::logic_error("x"); });
  };
  EXPECT_THROW(rt.block_on(failing()), std::logic_error);
}

TEST(Runtime, RunBlockingKeepsCapturedObjectsAliveExactlyOnce) {
  Runtime rt;
  auto owner = std::make_shared<std::string>(std::string(100, 'x'));
  auto body = [&]() -> asio::awaitable<std::string> {
    std::vector<std::string> rows(50, std::string(64, 'r'));
    auto job = [owner, rows = std::move(rows)] { return *owner + rows.back(); };
    std::string out = co_await tarmel::runtime::run_blocking(rt.blocking_pool(), std::move(job));
    co_return out;
  };
  // 100 'x' characters plus the 64-character last row make 164.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(rt.block_on(body()).size(), 164u);
  auto none = [&]() -> asio::awaitable<void> {
    auto job = [owner] { (void)owner->size(); };
    co_await tarmel::runtime::run_blocking(rt.blocking_pool(), std::move(job));
  };
  for (int i = 0; i < 200; ++i) rt.block_on(none());
  // After 400 jobs, only the test's own pointer remains, so every copy a job took was destroyed.
  EXPECT_EQ(owner.use_count(), 1);
}

// An abort ends the wait for pool work at once; the work runs on to its end and lets go of what
// it owns there. Without an abort the wait gives the work's result or rethrows its exception.
TEST(Abort, AbortLeavesACancellableWaitAtOnce) {
  Runtime rt;
  auto owned = std::make_shared<std::string>("held by the job");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> job_started;
  // What the job holds; its end is told once the string has been let go (members go in the
  // reverse of their order).
  struct Held {
    struct Told {
      std::promise<void> gone;
      ~Told() { gone.set_value(); }
    } told;
    std::shared_ptr<std::string> owned;
  };
  auto held = std::make_shared<Held>();
  held->owned = owned;
  // let_go becomes ready only when the Held object is destroyed, which happens when the last job
  // owning it goes away.
  std::future<void> let_go = held->told.gone.get_future();
  AbortHandle h;
  auto work = [&, held = std::move(held)]() mutable -> asio::awaitable<int> {
    auto job = [held = std::move(held), released, &job_started] {
      job_started.set_value();
      released.wait();
      return static_cast<int>(held->owned->size());
    };
    co_return co_await tarmel::runtime::run_blocking_cancellable(rt.blocking_pool(),
                                                                 std::move(job));
  };
  // The abort comes only after the job has started, so it hits while the wait for pool work is
  // pending.
  std::thread killer([&, h] {
    job_started.get_future().wait();
    h.abort();
  });
  auto r = rt.block_on(tarmel::runtime::run_abortable(h, work()));
  killer.join();
  EXPECT_FALSE(r.has_value());
  // The two owners are the test's pointer and Held::owned inside the still-blocked job.
  EXPECT_EQ(owned.use_count(), 2);  // the job still runs, and still owns its string
  release.set_value();
  ASSERT_EQ(let_go.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(owned.use_count(), 1);

  auto value = [&]() -> asio::awaitable<int> {
    auto job = [owned] { return static_cast<int>(owned->size()); };
    co_return co_await tarmel::runtime::run_blocking_cancellable(rt.blocking_pool(),
                                                                 std::move(job));
  };
  EXPECT_EQ(rt.block_on(tarmel::runtime::run_abortable(AbortHandle{}, value())),
            std::optional<int>(15));
  auto failing = [&]() -> asio::awaitable<int> {
    auto job = []() -> int { throw std::logic_error("x"); };
    co_return co_await tarmel::runtime::run_blocking_cancellable(rt.blocking_pool(),
                                                                 std::move(job));
  };
  EXPECT_THROW(rt.block_on(failing()), std::logic_error);
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(Abort, AbortFromAnotherThreadStopsTheTaskAtItsNextSuspension) {
  Runtime rt;
  AbortHandle h;
  std::atomic<bool> after_sleep{false};
  auto work = [&]() -> asio::awaitable<int> {
    // The abort comes about 50 ms into a 10 s sleep. An elapsed time under 5 s and after_sleep
    // still false show the sleep ended and nothing after it ran.
    co_await sleep_for(10s);
    after_sleep = true;
    co_return 1;
  };
  std::thread killer([h] {
    std::this_thread::sleep_for(50ms);
    h.abort();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = rt.block_on(tarmel::runtime::run_abortable(h, work()));
  killer.join();
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(after_sleep.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Abort, CompletedTaskGivesItsValueAndEarlyAbortNeverRuns) {
  Runtime rt;
  EXPECT_EQ(rt.block_on(tarmel::runtime::run_abortable(AbortHandle{}, slow_value(5, 1ms))), 5);

  AbortHandle h;
  // Aborted before start: run_abortable must not run the task body at all.
  h.abort();
  std::atomic<bool> ran{false};
  auto work = [&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  };
  EXPECT_FALSE(rt.block_on(tarmel::runtime::run_abortable(h, work())));
  EXPECT_FALSE(ran.load());
}

TEST(Abort, OtherExceptionsPassThrough) {
  Runtime rt;
  auto work = []() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("no");
  };
  EXPECT_THROW(rt.block_on(tarmel::runtime::run_abortable(AbortHandle{}, work())),
               std::runtime_error);
}

TEST(Abort, DetachedTaskCanBeAborted) {
  Runtime rt;
  AbortHandle h;
  std::promise<bool> ended;
  // The completion handler receives a null exception_ptr when the abort ends the task.
  tarmel::runtime::spawn_abortable(rt.executor(), h, sleep_for(10s),
                                   [&](std::exception_ptr e) { ended.set_value(e == nullptr); });
  std::this_thread::sleep_for(20ms);
  h.abort();
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(WaitBoth, RunsBothSidesTogether) {
  Runtime rt;
  // Each side waits until the other has started: run one after the other, neither would
  // ever see the other and both would give up.
  std::atomic<int> started{0};
  auto side = [&](int v) -> asio::awaitable<int> {
    ++started;
    // Up to 2000 polls of 1 ms each, about 2 s, before a side gives up with -1.
    for (int i = 0; i < 2000 && started.load() < 2; ++i) co_await sleep_for(1ms);
    co_return started.load() == 2 ? v : -1;
  };
  auto [a, b] = rt.block_on(tarmel::runtime::wait_both(side(1), side(2)));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST(WaitBoth, AFailingSideStillLetsTheOtherFinish) {
  Runtime rt;
  std::atomic<bool> other_done{false};
  auto fails = []() -> asio::awaitable<int> {
    throw std::runtime_error("a failed");
    co_return 0;
  };
  auto slow = [&]() -> asio::awaitable<int> {
    co_await sleep_for(50ms);
    other_done = true;
    co_return 2;
  };
  // The failing side's exception is rethrown only after the slow side has finished, as other_done
  // shows.
  EXPECT_THROW(rt.block_on(tarmel::runtime::wait_both(fails(), slow())), std::runtime_error);
  EXPECT_TRUE(other_done.load());
}

TEST(ChannelTest, DeliversInOrderAcrossThreadsThenCloses) {
  Runtime rt;
  // A capacity of 1000 holds all 500 values, so try_send never fails. After close, receive gives
  // an empty optional once the queue is drained, which ends the loop.
  Channel<int> ch(rt.executor(), 1000);
  std::thread producer([&] {
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(ch.try_send(i));
    ch.close();
  });
  auto consume = [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await ch.receive()) got.push_back(*v);
    co_return got;
  };
  auto got = rt.block_on(consume());
  producer.join();
  ASSERT_EQ(got.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(got[i], i);
  // A closed channel refuses any further sends.
  EXPECT_FALSE(ch.try_send(1));
}

TEST(ChannelTest, BoundedAndAbortableReceive) {
  Runtime rt;
  Channel<int> ch(rt.executor(), 2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  // With capacity 2, the third send fails at once instead of waiting.
  EXPECT_FALSE(ch.try_send(3));

  Channel<int> empty(rt.executor(), 2);
  AbortHandle h;
  std::thread killer([h] {
    std::this_thread::sleep_for(30ms);
    h.abort();
  });
  // receive on an empty, open channel waits until the abort ends it.
  auto r = rt.block_on(tarmel::runtime::run_abortable(h, empty.receive()));
  killer.join();
  EXPECT_FALSE(r.has_value());
}
