// How /rpc/send answers the ways a send can end: a fault inside the send is a failed send
// with its text; only an abort by a cancel is answered as cancelled, and a send answered as
// cancelled wrote nothing.
#include "rpc/send_route.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "json/write.hpp"
#include "runtime/runtime.hpp"

namespace tarmel::rpc {
namespace {

constexpr std::string_view kBody =
    R"({"call_id":"c1","request":{"id":"0f8e4a52-3c1d-4b6e-9a70-2d5c8e1f3b46","name":"Req",)"
    R"("method":"GET","url":"http://127.0.0.1:1/","params":[],"headers":[],"auth":{"type":"none"},)"
    R"("body":{"body_type":"none","raw":"","url_encoded":[],"multipart":[]},"extractors":[]}})";

class SendRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarmel-send-route-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    state_ = std::make_shared<AppState>(storage::StoragePaths::under(dir_), "token", "page",
                                        storage::StoredModel{});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::future<Answer> start(SendRunner run) {
    return boost::asio::co_spawn(rt_.executor(), answer_send(state_, kBody, std::move(run)),
                                 boost::asio::use_future);
  }

  runtime::Runtime rt_;
  std::filesystem::path dir_;
  std::shared_ptr<AppState> state_;
};

TEST_F(SendRoute, AFaultInsideTheSendIsAFailedSendWithItsText) {
  ::testing::internal::CaptureStderr();
  Answer answer = start([](std::shared_ptr<StoreSendServices>,
                           ApiRequest) -> boost::asio::awaitable<Result<http_client::SendOutcome>> {
                    throw std::runtime_error("vector::_M_range_check");
                    co_return fail("unreachable");
                  }).get();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find(R"("ok":false)"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find(R"("error":"vector::_M_range_check")"), std::string::npos)
      << answer.body;
  EXPECT_EQ(answer.body.find("cancelled"), std::string::npos) << answer.body;
  // Recorded like any failed send: the history holds the request.
  EXPECT_NE(answer.body.find(R"("history":[{)"), std::string::npos) << answer.body;
  EXPECT_NE(err.find("vector::_M_range_check"), std::string::npos) << err;
}

TEST_F(SendRoute, OnlyARealCancelIsAnsweredAsCancelled) {
  auto answer = start([](std::shared_ptr<StoreSendServices>,
                         ApiRequest) -> boost::asio::awaitable<Result<http_client::SendOutcome>> {
    boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                   std::chrono::minutes(5));
    co_await wait.async_wait(boost::asio::use_awaitable);
    co_return fail("never");
  });
  std::optional<runtime::AbortHandle> handle;
  while (!(handle = state_->in_flight.take("c1"))) std::this_thread::yield();
  handle->abort();
  const Answer a = answer.get();
  EXPECT_EQ(a.body, R"({"ok":false,"cancelled":true,"error":"Request cancelled"})");
}

// The page's cancel can overtake its send on another connection: it is kept for that call id,
// and the send, once it comes, is answered as cancelled without running; another id's send runs.
TEST_F(SendRoute, ACancelThatCameBeforeItsSendCancelsItWhenItComes) {
  state_->in_flight.cancel("other");
  state_->in_flight.cancel("c1");
  std::atomic<int> runs{0};
  auto runner = [&runs](std::shared_ptr<StoreSendServices>,
                        ApiRequest) -> boost::asio::awaitable<Result<http_client::SendOutcome>> {
    ++runs;
    http_client::SendOutcome out;
    out.response.status = 200;
    co_return out;
  };
  EXPECT_EQ(start(runner).get().body,
            R"({"ok":false,"cancelled":true,"error":"Request cancelled"})");
  EXPECT_EQ(runs, 0);
  // Used up: the next send under the id runs.
  EXPECT_NE(start(runner).get().body.find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(runs, 1);
}

// The environment write is the send's last step: a cancel before it leaves the variable
// unwritten and is answered as cancelled; a cancel after it is answered with what was written.
TEST_F(SendRoute, ACancelledSendWroteNothingAndAWrittenSendIsNotCancelled) {
  for (const bool cancel_first : {true, false}) {
    SetUp();
    auto answer =
        start([this, cancel_first](
                  std::shared_ptr<StoreSendServices> services,
                  ApiRequest) -> boost::asio::awaitable<Result<http_client::SendOutcome>> {
          std::optional<runtime::AbortHandle> handle = state_->in_flight.take("c1");
          if (cancel_first) handle->abort();
          std::optional<std::vector<ExtractedVar>> written =
              services->finish({{"token", "t-1", false}});
          if (!cancel_first) handle->abort();
          if (!written) co_return fail("Request cancelled");
          http_client::SendOutcome out;
          out.response.status = 200;
          out.extracted = std::move(*written);
          co_return out;
        });
    const Answer a = answer.get();
    const bool written = state_->store.read_model([](const storage::StoredModel& m) {
      for (const Environment& e : m.environments) {
        for (const EnvVar& v : e.variables) {
          if (v.key == "token") return true;
        }
      }
      return false;
    });
    if (cancel_first) {
      EXPECT_EQ(a.body, R"({"ok":false,"cancelled":true,"error":"Request cancelled"})");
      EXPECT_FALSE(written);
    } else {
      EXPECT_NE(a.body.find(R"("ok":true)"), std::string::npos) << a.body;
      EXPECT_NE(a.body.find(R"("variable":"token")"), std::string::npos) << a.body;
      EXPECT_TRUE(written);
    }
  }
}

// A large body is measured as a JSON string in parts on the pool: the answer's length is the
// length of its text, escapes of every kind on the parts' borders included.
TEST_F(SendRoute, ALargeBodyMeasuredInPartsGivesTheAnswersExactLength) {
  state_->blocking_pool = &rt_.blocking_pool();
  std::string body;
  const std::string_view unit[] = {"\"", "\\", "\n", "\x01", "\xC3\xA9", "ab", "\x1f"};
  for (std::size_t i = 0; body.size() < (9u << 20) + 3; ++i) body += unit[(i * 7 + i / 5) % 7];
  Answer answer =
      start([body](std::shared_ptr<StoreSendServices>,
                   ApiRequest) -> boost::asio::awaitable<Result<http_client::SendOutcome>> {
        http_client::SendOutcome out;
        out.response.status = 200;
        out.response.body_raw = body;
        co_return out;
      }).get();
  const std::string text = answer.text();
  EXPECT_EQ(answer.size(), text.size());
  std::string escaped;
  json::write_string(escaped, body);
  EXPECT_NE(text.find(R"("body_raw":)" + escaped + ","), std::string::npos);
}

}  // namespace
}  // namespace tarmel::rpc
