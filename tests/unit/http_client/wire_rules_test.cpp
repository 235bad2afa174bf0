// What the engine puts on the wire beyond the request as given: blank header values,
// framing headers written by the user, and the method, body and headers of redirect hops.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "http_client/header_check.hpp"
#include "http_client/http_engine.hpp"
#include "http_client/io_runner.hpp"
#include "http_client/local_server.hpp"
#include "http_client/send_errors.hpp"
#include "http_client/send_pipeline.hpp"

namespace tarmel::http_client {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::http_answer;
using testing::IoRunner;
using ::testing::IsEmpty;
using testing::LocalServer;
using testing::SeenRequest;

// std::nullopt means the request has no body, which framing_problem tells apart from an empty
// string body.
WireRequest request(const std::string& method, const std::string& url,
                    std::optional<std::string> body = {}, std::vector<WireHeader> headers = {}) {
  WireRequest r;
  r.method = method;
  r.url = url;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Values made only of spaces and tabs reach the server as empty values, so each header, User-Agent
// and Accept included, is still sent exactly once.
TEST(WireRules, BlankHeaderValuesGoOutEmptyInsteadOfRemovingTheHeader) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "")}; });
  IoRunner io;
  // The engine is bound to the runner's executor, and each perform is driven to its TransferResult
  // by io.run.
  HttpEngine engine(io.executor());
  WireRequest r = request("GET", server.url());
  r.headers = {{"X-Spaces", "   "}, {"User-Agent", " \t "}, {"Accept", "\t"}};
  ASSERT_TRUE(io.run(engine.perform(r)).ok());
  const SeenRequest q = server.requests().at(0);
  EXPECT_THAT(q.header_values("x-spaces"), ElementsAre(""));
  EXPECT_THAT(q.header_values("user-agent"), ElementsAre(""));
  EXPECT_THAT(q.header_values("accept"), ElementsAre(""));
}

// These cases call framing_problem directly, with no server behind the URL. They show that HEAD
// counts as bodiless even when given a body, and that with a repeated Content-Length the last
// value is compared. A comma list is not a byte count, and chunked is the only Transfer-Encoding
// accepted, never beside Content-Length and never without a body.
TEST(WireRules, FramingHeadersThatDisagreeWithTheBodyAreRefusedBeforeAnythingIsSent) {
  struct Case {
    WireRequest r;
    std::string error;
  };
  const std::string url = "http://127.0.0.1:1/";
  const std::vector<Case> cases = {
      {request("POST", url, "abcdef", {{"Content-Length", "3"}}),
       "Content-Length header says 3 bytes but the body is 6 bytes"},
      {request("PUT", url, "abc", {{"content-length", "30"}}),
       "Content-Length header says 30 bytes but the body is 3 bytes"},
      {request("GET", url, std::nullopt, {{"Content-Length", "5"}}),
       "Content-Length header says 5 bytes but the request has no body"},
      {request("HEAD", url, "abc", {{"Content-Length", "3"}}),
       "Content-Length header says 3 bytes but the request has no body"},
      {request("POST", url, "abc", {{"Content-Length", "3"}, {"Content-Length", "4"}}),
       "Content-Length header says 4 bytes but the body is 3 bytes"},
      {request("POST", url, "abc", {{"Content-Length", "3, 3"}}),
       "Content-Length header `3, 3` is not a byte count; the body is 3 bytes"},
      {request("POST", url, "abc", {{"Transfer-Encoding", "gzip"}}),
       "Transfer-Encoding header `gzip` cannot frame the body: only chunked can be sent"},
      {request("POST", url, "abc", {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}),
       "Transfer-Encoding and Content-Length headers cannot be sent together"},
      {request("GET", url, std::nullopt, {{"Transfer-Encoding", "chunked"}}),
       "Transfer-Encoding header `chunked` needs a body but the request has no body"},
  };
  for (const auto& c : cases) {
    auto problem = framing_problem(c.r);
    ASSERT_TRUE(problem.has_value()) << c.error;
    EXPECT_EQ(*problem, c.error);
  }
  // Accepted: a Content-Length padded with spaces, Content-Length 0 with no body on GET or POST,
  // Transfer-Encoding Chunked in any letter case with a body, and an empty body with no framing
  // header.
  const std::vector<WireRequest> agreeing = {
      request("POST", url, "abcdef", {{"Content-Length", " 6 "}}),
      request("GET", url, std::nullopt, {{"Content-Length", "0"}}),
      request("POST", url, std::nullopt, {{"Content-Length", "0"}}),
      request("PATCH", url, "abc", {{"Transfer-Encoding", "Chunked"}}),
      request("POST", url, "", {{"Content-Type", "text/plain"}}),
  };
  for (const auto& r : agreeing) EXPECT_EQ(framing_problem(r), std::nullopt) << r.method;

  // Through the engine: nothing reaches the server, and a later request on a kept-alive
  // connection arrives whole.
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "ok")}; });
  IoRunner io;
  HttpEngine engine(io.executor());
  // The warm-up opens the connection the later requests share. One connection and three logged
  // requests at the end show that the refused POST to /a wrote nothing and left that kept-alive
  // connection usable for /b and /c.
  ASSERT_TRUE(io.run(engine.perform(request("GET", server.url("/warm")))).ok());
  TransferResult refused = io.run(
      engine.perform(request("POST", server.url("/a"), "abcdef", {{"Content-Length", "3"}})));
  EXPECT_EQ(refused.status, TransferStatus::bad_framing);
  // exchange_error_text puts "HTTP error: " before framing_problem's message.
  EXPECT_EQ(exchange_error_text(refused),
            "HTTP error: Content-Length header says 3 bytes but the body is 6 bytes");
  TransferResult agreed = io.run(
      engine.perform(request("POST", server.url("/b"), "abcdef", {{"Content-Length", "6"}})));
  ASSERT_TRUE(agreed.ok()) << agreed.detail;
  ASSERT_TRUE(io.run(engine.perform(request("POST", server.url("/c"), "xyz"))).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].target(), "/b");
  EXPECT_EQ(seen[1].body, "abcdef");
  EXPECT_THAT(seen[1].header_values("content-length"), ElementsAre("6"));
  EXPECT_EQ(seen[2].method(), "POST");
  EXPECT_EQ(seen[2].target(), "/c");
  EXPECT_EQ(seen[2].body, "xyz");
  EXPECT_EQ(server.connections(), 1);
}

// /s/CODE answers CODE with a Location of /end; /end answers 200.
Answer redirect_once(const SeenRequest& q) {
  // For a target of /s/307, substr(3) gives "307", so the status line is "307 Moved"; any other
  // target, /end included, gets 200.
  const std::string t = q.target();
  if (t.rfind("/s/", 0) == 0) {
    return Answer{http_answer(t.substr(3) + " Moved", "", {"Location: /end"})};
  }
  return Answer{http_answer("200 OK", "end")};
}

// The table fixes the second hop's method: 301 and 302 turn only POST into GET, 303 turns every
// method but HEAD into GET, and 307 and 308 keep the method. The body goes along whenever the
// method stays the same.
TEST(WireRules, RedirectsChangeMethodAndBodyByTheFetchRules) {
  struct Case {
    int code;
    std::string method;
    std::string then;  // method of the second hop
    bool keeps_body;
  };
  const std::vector<Case> cases = {
      {301, "POST", "GET", false},     {302, "POST", "GET", false},
      {303, "POST", "GET", false},     {303, "PUT", "GET", false},
      {303, "DELETE", "GET", false},   {303, "PATCH", "GET", false},
      {303, "HEAD", "HEAD", false},    {303, "GET", "GET", true},
      {301, "PUT", "PUT", true},       {302, "PATCH", "PATCH", true},
      {302, "DELETE", "DELETE", true}, {301, "GET", "GET", true},
      {307, "POST", "POST", true},     {308, "PUT", "PUT", true},
      {307, "DELETE", "DELETE", true},
  };
  LocalServer server(redirect_once);
  IoRunner io;
  HttpEngine engine(io.executor());
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.code) + " " + c.method;
    // The server's log grows across cases on one engine, so each case reads its two entries from
    // the count taken before it.
    const std::size_t before = server.requests().size();
    std::optional<std::string> body;
    // HEAD is sent without a body, so its second hop is checked for method, target and X-Keep
    // only.
    if (c.method != "HEAD") body = "payload";
    WireRequest r = request(c.method, server.url("/s/" + std::to_string(c.code)), body,
                            {{"Content-Type", "text/plain"}, {"X-Keep", "1"}});
    TransferResult res = io.run(engine.perform(r));
    ASSERT_TRUE(res.ok()) << label << ": " << res.detail;
    EXPECT_EQ(res.redirect_count, 1) << label;
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2) << label;
    const SeenRequest& first = seen[before];
    const SeenRequest& second = seen[before + 1];
    EXPECT_EQ(first.method(), c.method) << label;
    EXPECT_EQ(second.method(), c.then) << label;
    EXPECT_EQ(second.target(), "/end") << label;
    EXPECT_THAT(second.header_values("x-keep"), ElementsAre("1")) << label;
    // When the body is dropped, its Content-Type and Content-Length go with it, while X-Keep
    // reaches the second hop in every case.
    if (c.keeps_body && body) {
      EXPECT_EQ(second.body, "payload") << label;
      EXPECT_THAT(second.header_values("content-type"), ElementsAre("text/plain")) << label;
    } else if (c.method != "HEAD") {
      EXPECT_EQ(second.body, "") << label;
      EXPECT_THAT(second.header_values("content-type"), IsEmpty()) << label;
      EXPECT_THAT(second.header_values("content-length"), IsEmpty()) << label;
    }
  }
}

// A redirect to the same host keeps Authorization and Cookie. One whose Location names localhost
// on the server's port counts as another host: both credentials are dropped while X-Keep is still
// sent.
TEST(WireRules, CredentialsAreNotCarriedToAnotherHost) {
  int port = 0;
  // port is captured by reference because the handler exists before the server has a port; it is
  // set right after construction, before any request.
  LocalServer server([&port](const SeenRequest& q) {
    if (q.target() == "/same") return Answer{http_answer("302 Found", "", {"Location: /end"})};
    if (q.target() == "/away") {
      return Answer{http_answer("302 Found", "",
                                {"Location: http://localhost:" + std::to_string(port) + "/end"})};
    }
    return Answer{http_answer("200 OK", "end")};
  });
  port = server.port();
  IoRunner io;
  HttpEngine engine(io.executor());
  const std::vector<WireHeader> headers = {
      {"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Keep", "1"}};
  ASSERT_TRUE(
      io.run(engine.perform(request("GET", server.url("/same"), std::nullopt, headers))).ok());
  TransferResult away =
      io.run(engine.perform(request("GET", server.url("/away"), std::nullopt, headers)));
  ASSERT_TRUE(away.ok()) << away.detail;
  EXPECT_EQ(away.effective_url, "http://localhost:" + std::to_string(port) + "/end");
  auto seen = server.requests();
  // The four requests are /same, its /end hop, /away and its cross-host /end hop, so indices 1 and
  // 3 are the two redirect hops.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_THAT(seen[1].header_values("authorization"), ElementsAre("Bearer secret"));
  EXPECT_THAT(seen[1].header_values("cookie"), ElementsAre("session=1"));
  EXPECT_THAT(seen[2].header_values("authorization"), ElementsAre("Bearer secret"));
  EXPECT_THAT(seen[3].header_values("authorization"), IsEmpty());
  EXPECT_THAT(seen[3].header_values("cookie"), IsEmpty());
  EXPECT_THAT(seen[3].header_values("x-keep"), ElementsAre("1"));
}

// Each URL parses, yet its host holds braces, $, parentheses or *. Sending through the client,
// backed by a one-thread pool, fails with a connection error naming the URL's href.
TEST(WireRules, HostThatLibcurlRefusesIsAConnectionFailure) {
  boost::asio::thread_pool pool(1);
  IoRunner io;
  HttpClient client(io.executor(), pool);
  for (std::string url :
       {"http://{{baseurl}}/users", "https://a$b/", "http://x(y)/", "http://a*b:81/p"}) {
    ResolvedSend send;
    auto parsed = url::Url::parse(url);
    ASSERT_TRUE(parsed.ok()) << url;
    send.target = parsed.value();
    auto res = io.run(send_resolved(client, send));
    ASSERT_FALSE(res.ok()) << url;
    EXPECT_EQ(res.error(),
              "Connection failed: error sending request for url (" + send.target.href() + ")");
  }
}

}  // namespace
}  // namespace tarmel::http_client
