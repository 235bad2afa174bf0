// Where the server runs its connections: calls one after the other stay on one thread, and a
// route that holds its thread for long does not hold up the calls that come meanwhile.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "rpc/server.hpp"
#include "runtime/runtime.hpp"

namespace tarmel::rpc {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kToken = "6c1f3a52-9d0e-4b7a-8f21-3e4d5c6b7a80";

class ConnectionLoopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<ServerConfig>();
    cfg->session_token = kToken;
    cfg->routes.add("POST", "/rpc/where", [this](std::string_view) {
      std::lock_guard lock(mu_);
      threads_.insert(std::this_thread::get_id());
      return json_answer(200, "{}");
    });
    cfg->routes.add("POST", "/rpc/hold", [this](std::string_view) {
      holding_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // holds its thread
      return json_answer(200, "{\"held\":true}");
    });
    auto s = Server::start(cfg);
    ASSERT_TRUE(s.ok());
    server_ = *s;
  }
  void TearDown() override { server_->stop(); }

  // One call over a new connection; gives the answer.
  std::string call(const std::string& path) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
        "\r\nX-Quellon-Token: " + kToken + "\r\nContent-Length: 2\r\n\r\n{}";
    asio::write(s, asio::buffer(request));
    std::string out;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  }

  runtime::Runtime rt_;
  std::shared_ptr<Server> server_;
  std::mutex mu_;
  std::set<std::thread::id> threads_;
  std::atomic<bool> holding_{false};
};

TEST_F(ConnectionLoopsTest, CallsOneAfterTheOtherStayOnOneThread) {
  for (int i = 0; i < 50; ++i) ASSERT_NE(call("/rpc/where").find("200 OK"), std::string::npos);
  EXPECT_EQ(threads_.size(), 1u);
}

TEST_F(ConnectionLoopsTest, ARouteThatHoldsItsThreadDoesNotHoldUpOtherCalls) {
  // The held call goes to the loop that accepts; the calls after it must be taken elsewhere.
  auto held = std::async(std::launch::async, [this] { return call("/rpc/hold"); });
  while (!holding_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = Clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_NE(call("/rpc/where").find("200 OK"), std::string::npos);
  const auto waited = Clock::now() - t0;
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_NE(held.get().find("{\"held\":true}"), std::string::npos);
}

}  // namespace
}  // namespace tarmel::rpc
