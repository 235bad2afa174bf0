// A route that holds its thread for long does not hold up other calls: neither those that
// come while it runs nor those whose connection was open (or whose request was still
// arriving) when it began.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "rpc/server.hpp"
#include "runtime/runtime.hpp"

namespace tarmel::rpc {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

const std::string kToken = "6c1f3a52-9d0e-4b7a-8f21-3e4d5c6b7a80";

class ConnectionLoopsTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<ServerConfig>();
    cfg->session_token = kToken;
    cfg->limits.connection_threads = GetParam();
    cfg->routes.add("POST", "/rpc/where", [](std::string_view body) {
      return json_answer(200, "{\"len\":" + std::to_string(body.size()) + "}");
    });
    auto released = release_.get_future().share();
    cfg->routes.add("POST", "/rpc/hold", [this, released](std::string_view) {
      holding_ = true;
      released.wait_for(std::chrono::seconds(60));  // holds its thread until the test is done
      return json_answer(200, "{\"held\":true}");
    });
    auto s = Server::start(cfg);
    ASSERT_TRUE(s.ok());
    server_ = *s;
  }
  void TearDown() override {
    release();
    server_->stop();
  }
  void release() {
    if (!released_.exchange(true)) release_.set_value();
  }

  // A new connection that gives up reading after 20 s (far longer than any answer takes
  // unless it is held up).
  std::unique_ptr<tcp::socket> open() {
    auto s = std::make_unique<tcp::socket>(io_);
    s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
    const timeval limit{20, 0};
    ::setsockopt(s->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
  }
  std::string head(const std::string& path) const {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
           "\r\nX-Quellon-Token: " + kToken + "\r\nContent-Length: 2\r\n\r\n";
  }
  // Sends what is left of the request and reads the answer until the server closes (or
  // nothing comes for 20 s).
  static std::string finish(tcp::socket& s, const std::string& rest) {
    if (!rest.empty()) asio::write(s, asio::buffer(rest));
    std::string out;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(s.native_handle(), chunk, sizeof chunk, 0);
      if (n <= 0) return out;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string call(const std::string& path) {
    auto s = open();
    return finish(*s, head(path) + "{}");
  }

  asio::io_context io_;
  runtime::Runtime rt_;
  std::shared_ptr<Server> server_;
  std::atomic<bool> holding_{false};
  std::promise<void> release_;
  std::atomic<bool> released_{false};
};

TEST_P(ConnectionLoopsTest, ARouteThatHoldsItsThreadDoesNotHoldUpOtherCalls) {
  // Open before the hold begins: one has sent nothing yet, one its head but not its body.
  auto idle = open();
  auto arriving = open();
  asio::write(*arriving, asio::buffer(head("/rpc/where")));
  auto held = std::async(std::launch::async, [this] { return call("/rpc/hold"); });
  while (!holding_) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // While the route still holds its thread, every other call is answered.
  EXPECT_NE(finish(*arriving, "{}").find("{\"len\":2}"), std::string::npos);
  EXPECT_NE(finish(*idle, head("/rpc/where") + "{}").find("{\"len\":2}"), std::string::npos);
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(call("/rpc/where").find("{\"len\":2}"), std::string::npos) << i;
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release();
  EXPECT_NE(held.get().find("{\"held\":true}"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Threads, ConnectionLoopsTest, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace tarmel::rpc
