#include "rpc/server.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace tarmel::rpc;

namespace {

const std::string kToken = "6c1f3a52-9d0e-4b7a-8f21-3e4d5c6b7a80";

// Far more than a socket buffer holds, every line different, so a misplaced byte shows.
std::string big_answer() {
  std::string out = "[";
  for (int i = 0; i < 400'000; ++i) out += (i ? ",\n" : "") + std::to_string(i);
  return out + "]";
}

// More than the socket buffers of both ends hold.
constexpr std::size_t kHugeAnswer = 24u << 20;
// Read 4 KiB at a time, for several times a short write limit.
constexpr std::size_t kSteadyAnswer = 6u << 20;

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits = {}) {
    auto cfg = std::make_shared<ServerConfig>();
    cfg->session_token = kToken;
    cfg->page_html = "<html>page</html>";
    cfg->limits = limits;
    cfg->routes.add("POST", "/rpc/echo", [](std::string_view body) {
      return json_answer(200, "{\"len\":" + std::to_string(body.size()) + "}");
    });
    cfg->routes.add("POST", "/rpc/bad-bytes",
                    [](std::string_view) { return json_answer(200, "{\"t\":\"\xFF\"}"); });
    cfg->routes.add("POST", "/rpc/throws",
                    [](std::string_view) -> Answer { throw std::runtime_error("fault"); });
    cfg->routes.add_async("GET", "/rpc/slow", [](std::string_view) -> asio::awaitable<Answer> {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
      co_return json_answer(200, "{\"slow\":true}");
    });
    cfg->routes.add("POST", "/rpc/big",
                    [](std::string_view) { return json_answer(200, big_answer()); });
    cfg->routes.add("POST", "/rpc/huge", [](std::string_view) {
      return Answer{200, std::string(kHugeAnswer, 'h'), "application/octet-stream", false};
    });
    cfg->routes.add("POST", "/rpc/steady", [](std::string_view) {
      return Answer{200, std::string(kSteadyAnswer, 's'), "application/octet-stream", false};
    });
    cfg->access_log = [this](const AccessRecord&) { ++answered; };
    auto s = Server::start(cfg);
    ASSERT_TRUE(s.ok());
    server = *s;
  }
  void TearDown() override {
    if (server) server->stop();
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }

  // Connects `s` with a small receive window and sends a POST to `path` with the token.
  void ask_with_small_window(tcp::socket& s, const std::string& path) {
    s.open(tcp::v4());
    s.set_option(asio::socket_base::receive_buffer_size(4096));
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    asio::write(s, asio::buffer("POST " + path + " HTTP/1.1\r\n" + host() +
                                "X-Quellon-Token: " + kToken + "\r\n\r\n"));
  }

  // Sends `raw`, optionally half-closes, and reads everything until the server closes
  // (after `read_after` without reading).
  std::string exchange(const std::string& raw, bool half_close = false,
                       std::chrono::milliseconds read_after = {}) {
    asio::io_context io;
    tcp::socket s(io);
    s.open(tcp::v4());
    // A small window while not reading, so the server's writes stop part way.
    if (read_after.count() > 0) s.set_option(asio::socket_base::receive_buffer_size(4096));
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    asio::write(s, asio::buffer(raw));
    if (half_close) s.shutdown(tcp::socket::shutdown_send);
    std::this_thread::sleep_for(read_after);
    std::string out;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  }

  tarmel::runtime::Runtime rt;
  std::shared_ptr<Server> server;
  std::atomic<int> answered{0};  // requests the server is done with (the access log's count)
};

}  // namespace

TEST_F(ServerTest, DecisionsFromTheHead) {
  start();
  const std::string tok = "X-Quellon-Token: " + kToken + "\r\n";
  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"GET /?t=" + kToken + " HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 200 OK",
       "<html>page</html>"},
      {"GET / HTTP/1.1\r\n" + host() + tok + "\r\n", "HTTP/1.1 200 OK", "<html>page</html>"},
      {"GET / HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 403 Forbidden",
       R"({"error":"Forbidden"})"},
      {"POST /favicon.ico HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 204 No Content", ""},
      {"GET /favicon.ico HTTP/1.1\r\nHost: evil:1\r\n\r\n", "HTTP/1.1 403 Forbidden",
       R"({"error":"Forbidden"})"},
      {"GET /nope HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 403 Forbidden",
       R"({"error":"Forbidden"})"},
      {"GET /nope HTTP/1.1\r\n" + host() + tok + "\r\n", "HTTP/1.1 404 Not Found",
       R"({"error":"Not Found"})"},
      {"PUT /rpc/echo HTTP/1.1\r\n" + host() + tok + "\r\n", "HTTP/1.1 404 Not Found",
       R"({"error":"Not Found"})"},
      {"POST /rpc/echo HTTP/1.1\r\n" + host() + tok + "Content-Length: 3\r\n\r\nabcdef",
       "HTTP/1.1 200 OK", R"({"len":3})"},
      {"POST /rpc/throws HTTP/1.1\r\n" + host() + tok + "\r\n", "HTTP/1.1 500 Server Error",
       R"({"error":"Server Error"})"},
      {"POST /rpc/bad-bytes HTTP/1.1\r\n" + host() + tok + "\r\n", "HTTP/1.1 200 OK",
       "{\"t\":\"\xEF\xBF\xBD\"}"},
      {"GET /rpc/slow HTTP/1.1\r\n" + host() + tok + "\r\n", "HTTP/1.1 200 OK", R"({"slow":true})"},
  };
  for (const auto& c : cases) {
    std::string got = exchange(c.request);
    auto split = got.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << c.request;
    EXPECT_EQ(got.substr(0, got.find("\r\n")), c.status_line) << c.request;
    EXPECT_EQ(got.substr(split + 4), c.body) << c.request;
    EXPECT_NE(got.find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos);
  }
}

TEST_F(ServerTest, ShortBodyIsAnsweredWhenThePeerHalfCloses) {
  start();
  std::string got = exchange("POST /rpc/echo HTTP/1.1\r\n" + host() + "X-Quellon-Token: " + kToken +
                                 "\r\nContent-Length: 100\r\n\r\nabc",
                             true);
  EXPECT_NE(got.find("\r\n\r\n{\"len\":3}"), std::string::npos) << got;
}

TEST_F(ServerTest, LargeAnswerArrivesWholeAtASlowReader) {
  start();
  const std::string request =
      "POST /rpc/big HTTP/1.1\r\n" + host() + "X-Quellon-Token: " + kToken + "\r\n\r\n";
  for (auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(150)}) {
    std::string got = exchange(request, true, wait);
    auto split = got.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_TRUE(got.substr(split + 4) == big_answer())
        << "answer differs after waiting " << wait.count();
  }
}

TEST_F(ServerTest, GivesUpWithoutAnswerOnSlowHeadsAndHugeBodies) {
  ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(200);
  limits.body_cap = 10;
  start(limits);
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\n"), "");  // head never ends: timed out
  EXPECT_EQ(exchange("POST /rpc/echo HTTP/1.1\r\n" + host() + "X-Quellon-Token: " + kToken +
                     "\r\nContent-Length: 11\r\n\r\n"),
            "");
  // A refused request is answered without waiting for its body.
  std::string got =
      exchange("POST /rpc/echo HTTP/1.1\r\n" + host() + "Content-Length: 999999\r\n\r\n");
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 403 Forbidden");
}

TEST_F(ServerTest, AHeadThatTricklesInIsStillTimedOut) {
  ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(200);
  start(limits);
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
  s.non_blocking(true);
  // One byte every 20 ms and the head never ends: all of it takes twenty times the limit.
  const std::string head = "GET / HTTP/1.1\r\nX-Pad: " + std::string(200, 'a');
  bool closed = false;
  std::size_t sent = 0;
  while (!closed && sent < head.size()) {
    boost::system::error_code ec;
    sent += s.write_some(asio::buffer(head.data() + sent, 1), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char c;
    s.read_some(asio::buffer(&c, 1), ec);
    closed = ec && ec != asio::error::would_block;
  }
  EXPECT_TRUE(closed) << "the connection was still open after " << sent << " bytes";
}

namespace {

// Waits up to `limit` for the server to close `s` (end of stream or a reset); false when it
// is still open then. Whatever the server sent is appended to `got`.
bool closed_within(tcp::socket& s, std::chrono::milliseconds limit, std::string* got = nullptr) {
  s.non_blocking(true);
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    boost::system::error_code ec;
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (n > 0 && got) got->append(buf, n);
    if (ec && ec != asio::error::would_block) return true;
    if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

TEST_F(ServerTest, PastTheCapAnIdleConnectionWithoutTokenIsClosed) {
  ServerLimits limits;
  limits.max_unproven = 4;
  limits.unproven_grace = std::chrono::milliseconds(100);
  start(limits);
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  auto open = [&] {
    idle.push_back(std::make_unique<tcp::socket>(io));
    idle.back()->connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
  };
  for (int i = 0; i < 4; ++i) open();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the grace
  open();
  open();
  // The two oldest, idle past the grace, make room for the two newest; the rest stay open.
  EXPECT_TRUE(closed_within(*idle[0], std::chrono::seconds(20)));
  EXPECT_TRUE(closed_within(*idle[1], std::chrono::seconds(20)));
  for (int i = 2; i < 6; ++i)
    EXPECT_FALSE(closed_within(*idle[i], std::chrono::milliseconds(50))) << i;

  // A request that shows the token is served however many idle connections are open, and
  // once it has shown the token it no longer counts among them.
  const std::string tok = "X-Quellon-Token: " + kToken + "\r\n";
  std::string got = exchange("GET /rpc/slow HTTP/1.1\r\n" + host() + tok + "\r\n");
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
  got = exchange("GET /?t=" + kToken + " HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
}

// Unfinished heads without the token hold at most their bound together: past it, those that
// began longest ago are closed, and a call that shows the token is still served.
TEST_F(ServerTest, UnfinishedHeadsHoldAtMostTheirBoundTheOldestClose) {
  ServerLimits limits;
  limits.unproven_head_bytes = 200 * 1024;  // room for five heads of 20,000 bytes
  limits.unproven_grace = std::chrono::milliseconds(50);
  start(limits);
  asio::io_context io;
  const std::string head = "GET / HTTP/1.1\r\nX-Pad: " + std::string(20'000, 'a');
  std::vector<std::unique_ptr<tcp::socket>> heads;
  for (int i = 0; i < 12; ++i) {
    heads.push_back(std::make_unique<tcp::socket>(io));
    heads.back()->connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
    asio::write(*heads.back(), asio::buffer(head));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(closed_within(*heads[i], std::chrono::seconds(20))) << i;
  for (int i = 9; i < 12; ++i)
    EXPECT_FALSE(closed_within(*heads[i], std::chrono::milliseconds(50))) << i;
  const std::string got =
      exchange("POST /rpc/echo HTTP/1.1\r\n" + host() + "X-Quellon-Token: " + kToken +
               "\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(got.find("\r\n\r\n{\"len\":3}"), std::string::npos) << got;
}

// Connections that send nothing arrive as fast as a local process can open them, alongside
// the page's own calls: every call is answered, and the crowd's connections are closed.
TEST_F(ServerTest, AConnectFloodDropsNoneOfThePagesCalls) {
  ServerLimits limits;
  limits.max_unproven = 4;
  start(limits);
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  auto flood = [&] {
    std::deque<int> open;
    while (!stop) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(server->port());
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        open.push_back(fd);
        ++opened;
      } else if (fd >= 0) {
        ::close(fd);
      }
      while (open.size() > 100) {  // within a small descriptor limit
        ::close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) ::close(fd);
  };
  std::thread floods[] = {std::thread(flood), std::thread(flood), std::thread(flood)};
  while (opened < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string request = "POST /rpc/echo HTTP/1.1\r\n" + host() +
                              "X-Quellon-Token: " + kToken + "\r\nContent-Length: 3\r\n\r\nabc";
  // Each call as a browser makes it: the connection first, the request a moment later.
  auto call = [&] {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    asio::write(s, asio::buffer(request), ec);
    std::string out;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  };
  int failed = 0;
  for (int i = 0; i < 150; ++i) {
    if (call().find("\r\n\r\n{\"len\":3}") == std::string::npos) ++failed;
  }
  stop = true;
  for (auto& t : floods) t.join();
  EXPECT_EQ(failed, 0) << "of 150 calls, during " << opened << " connects";
}

TEST_F(ServerTest, ABodyIsGivenUpOnlyWhenThePeerStopsSending) {
  ServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(1500);
  start(limits);
  const std::string head = "POST /rpc/echo HTTP/1.1\r\n" + host() + "X-Quellon-Token: " + kToken +
                           "\r\nContent-Length: 30\r\n\r\n";
  asio::io_context io;

  // A body that stops part way: closed without an answer once the idle limit has passed.
  tcp::socket stalled(io);
  stalled.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
  asio::write(stalled, asio::buffer(head + "abc"));
  std::string got;
  EXPECT_TRUE(closed_within(stalled, std::chrono::seconds(30), &got));
  EXPECT_EQ(got, "");

  // A body that trickles in for twice the idle limit, a byte at a time: answered.
  tcp::socket slow(io);
  slow.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port()));
  asio::write(slow, asio::buffer(head));
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    asio::write(slow, asio::buffer("x", 1));
  }
  got.clear();
  EXPECT_TRUE(closed_within(slow, std::chrono::seconds(30), &got));
  EXPECT_NE(got.find("\r\n\r\n{\"len\":30}"), std::string::npos) << got;
}

TEST_F(ServerTest, AnAnswerNobodyReadsIsGivenUpAtTheWriteLimit) {
  ServerLimits limits;
  limits.write_idle_timeout = std::chrono::milliseconds(200);
  start(limits);
  asio::io_context io;
  tcp::socket s(io);
  ask_with_small_window(s, "/rpc/huge");
  // Nothing is read: the server gives the answer up (and with it the memory it holds).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answered == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(answered, 1) << "the server still waits to write the answer";
  std::string got;
  EXPECT_TRUE(closed_within(s, std::chrono::seconds(20), &got));
  EXPECT_LT(got.size(), kHugeAnswer);
}

// A reader that never stops, taking 4 KiB at a time, takes an answer for many times the write
// limit: it gets all of it. The server's send queue holds megabytes, and the server is woken
// to write again only once a good part of it has gone, long after the limit; what counts is
// that bytes leave the queue.
TEST_F(ServerTest, ASlowSteadyReaderGetsTheWholeAnswer) {
  ServerLimits limits;
  limits.write_idle_timeout = std::chrono::milliseconds(1000);
  start(limits);
  asio::io_context io;
  tcp::socket s(io);
  ask_with_small_window(s, "/rpc/steady");
  std::string got;
  char buf[4096];
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = s.read_some(asio::buffer(buf), ec);
    got.append(buf, n);
    if (ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto took = std::chrono::steady_clock::now() - begin;
  const auto split = got.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(got.size() - split - 4, kSteadyAnswer)
      << "cut off after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
      << " ms";
  EXPECT_GT(took, 4 * limits.write_idle_timeout);  // the case this test is about
}
