#include "http_client/http_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "http_client/content_decoder.hpp"
#include "http_client/io_runner.hpp"
#include "http_client/local_server.hpp"
#include "http_client/send_errors.hpp"
#include "json/utf8.hpp"

namespace tarmel::http_client {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using testing::http_answer;
using testing::IoRunner;
using ::testing::IsEmpty;
using testing::LocalServer;
using testing::SeenRequest;

WireRequest get(const std::string& url) {
  WireRequest r;
  r.url = url;
  return r;
}

TransferResult perform(IoRunner& io, HttpEngine& engine, WireRequest r) {
  return io.run(engine.perform(std::move(r)));
}

TEST(HttpEngine, SendsTheRequestAndReadsTheAnswer) {
  LocalServer server([](const SeenRequest&) {
    return Answer{http_answer("200 Banana", "hello",
                              {"X-Multi: a", "Content-Type: text/plain", "X-Multi: b"})};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  WireRequest r = get(server.url("/path?q=1"));
  r.headers = {{"X-One", "1"}, {"X-Empty", ""}, {"X-One", "2"}, {"Accept", "application/json"}};
  TransferResult res = perform(io, engine, r);

  ASSERT_EQ(res.status, TransferStatus::completed) << res.detail;
  EXPECT_EQ(res.status_code, 200);
  EXPECT_EQ(res.http_version, "HTTP/1.1");
  EXPECT_EQ(res.body.view(), "hello");
  EXPECT_EQ(res.effective_url, server.url("/path?q=1"));
  EXPECT_EQ(res.peer_ip, "127.0.0.1");
  EXPECT_EQ(res.peer_port, server.port());
  EXPECT_FALSE(res.connection_reused);
  EXPECT_FALSE(res.cert_der_length.has_value());
  ASSERT_EQ(res.headers.size(), 4u);
  EXPECT_EQ(res.headers[0].name, "X-Multi");
  EXPECT_EQ(res.headers[1].value, "text/plain");
  EXPECT_LE(res.start, res.head);
  EXPECT_LE(res.head, res.end);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const SeenRequest& q = seen[0];
  EXPECT_EQ(q.method(), "GET");
  EXPECT_EQ(q.target(), "/path?q=1");
  EXPECT_THAT(q.header_values("accept-encoding"), ElementsAre("gzip, deflate, br"));
  EXPECT_THAT(q.header_values("user-agent"), ElementsAre("Tarmel/0.4.0 (libcurl)"));
  EXPECT_THAT(q.header_values("accept"), ElementsAre("application/json"));
  EXPECT_THAT(q.header_values("x-one"), ElementsAre("1", "2"));
  EXPECT_THAT(q.header_values("x-empty"), ElementsAre(""));
  EXPECT_THAT(q.header_values("expect"), IsEmpty());
  EXPECT_THAT(q.header_values("content-length"), IsEmpty());
}

TEST(HttpEngine, DefaultAcceptIsAddedWhenTheRequestHasNone) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("204 No Content", "")}; });
  IoRunner io;
  HttpEngine engine(io.executor());
  ASSERT_TRUE(perform(io, engine, get(server.url())).ok());
  EXPECT_THAT(server.requests().at(0).header_values("accept"), ElementsAre("*/*"));
}

TEST(HttpEngine, BodiesGoOutWithTheirMethodAndNothingAdded) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "")}; });
  IoRunner io;
  HttpEngine engine(io.executor());
  // Large enough that libcurl would otherwise ask for 100-continue.
  const std::string big(2 * 1024 * 1024 + 3, 'b');
  for (std::string method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS", "GET"}) {
    WireRequest r = get(server.url("/m"));
    r.method = method;
    r.body = method == "POST" ? big : "{\"m\":\"" + method + "\"}";
    ASSERT_TRUE(perform(io, engine, r).ok()) << method;
  }
  WireRequest empty_post = get(server.url("/e"));
  empty_post.method = "POST";
  ASSERT_TRUE(perform(io, engine, empty_post).ok());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].body, big);
  EXPECT_THAT(seen[0].header_values("content-length"), ElementsAre(std::to_string(big.size())));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_THAT(seen[i].header_values("expect"), IsEmpty()) << i;
    EXPECT_THAT(seen[i].header_values("content-type"), IsEmpty()) << i;
  }
  EXPECT_EQ(seen[1].method(), "PUT");
  EXPECT_EQ(seen[1].body, "{\"m\":\"PUT\"}");
  EXPECT_EQ(seen[3].method(), "DELETE");
  EXPECT_EQ(seen[5].method(), "GET");
  EXPECT_EQ(seen[5].body, "{\"m\":\"GET\"}");
  EXPECT_EQ(seen[6].method(), "POST");
  EXPECT_THAT(seen[6].header_values("content-length"), ElementsAre("0"));
}

TEST(HttpEngine, DecodesGzipDeflateAndBrotliBodies) {
  const std::string text = "Tarmel decodes this body: Tarmel decodes this body.";
  struct Case {
    const char* encoding;
    std::string bytes;
  };
  // Literals hold NUL bytes: take their full size, less the terminator.
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)
  const std::vector<Case> cases = {
      {"gzip", BYTES("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\x49\x2c\xca\x4d\xcd\x51\x48\x49"
                     "\x4d\xce\x4f"
                     "\x49\x2d\x56\x28\xc9\xc8\x2c\x56\x48\xca\x4f\xa9\xb4\x52\x08\xc1\x21\xa3\x07"
                     "\x00\xd6\xd3"
                     "\x18\xf0\x33\x00\x00\x00")},
      {"deflate",
       BYTES("\x78\x9c\x0b\x49\x2c\xca\x4d\xcd\x51\x48\x49\x4d\xce\x4f\x49\x2d\x56\x28\xc9\xc8\x2c"
             "\x56\x48\xca\x4f\xa9\xb4\x52\x08\xc1\x21\xa3\x07\x00\xe5\xdc\x12\x8d")},
      {"br",
       BYTES(
           "\x1b\x32\x00\x00\x04\xe4\x64\xa9\x3e\x24\xeb\x4a\x16\x0a\xa3\x51\x48\x60\x22\x07\xee"
           "\x51"
           "\x5b\x66\x27\x7e\x07\x54\x75\x5a\xf3\x9d\x6a\xb2\x54\xc7\x34\x22\xc1\xf5\x4a\x45\x00")},
  };
#undef BYTES
  for (const auto& c : cases) {
    LocalServer server([&](const SeenRequest&) {
      return Answer{
          http_answer("200 OK", c.bytes, {std::string("Content-Encoding: ") + c.encoding})};
    });
    IoRunner io;
    HttpEngine engine(io.executor());
    TransferResult res = perform(io, engine, get(server.url()));
    ASSERT_TRUE(res.ok()) << c.encoding << ": " << res.detail;
    EXPECT_EQ(res.body.view(), text) << c.encoding;
  }
}

// A body that cannot be decoded and one cut short fail alike, and each says what happened.
TEST(HttpEngine, BrokenEncodingAndCutShortBodiesFailWhileReadingTheBody) {
  LocalServer server([](const SeenRequest& q) {
    if (q.target() == "/cut")
      return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true};
    return Answer{http_answer("200 OK", "not gzip at all", {"Content-Encoding: gzip"})};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  TransferResult broken = perform(io, engine, get(server.url("/gzip")));
  EXPECT_EQ(broken.status, TransferStatus::body_failed);
  EXPECT_EQ(exchange_error_text(broken),
            "Failed reading response stream: error decoding response body");
  TransferResult cut = perform(io, engine, get(server.url("/cut")));
  EXPECT_EQ(cut.status, TransferStatus::body_failed);
  EXPECT_EQ(exchange_error_text(cut),
            "Failed reading response stream: the connection ended before the whole response "
            "body came");
}

// `bytes` compressed, in gzip form (window 31) or zlib form (window 15).
std::string compressed(std::string_view bytes, int window) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Mostly one letter, with each 4 KiB's offset written in: compresses a few hundred times, and a
// piece lost, doubled or moved shows.
std::string numbered(std::size_t size) {
  std::string out(size, 'a');
  for (std::size_t at = 0; at + 16 < size; at += 4096) {
    const std::string mark = "@" + std::to_string(at) + ";";
    out.replace(at, mark.size(), mark);
  }
  return out;
}

std::string chunked(std::string_view body, std::size_t chunk = 3000) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::string_view piece = body.substr(at, chunk);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
    out += line;
    out += piece;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Keeps the head's status and the wire bytes; with `hold`, answers every other piece `full` and
// lets the exchange go on from another thread, as a reader that fell behind does once it has room.
class CollectingSink : public BodySink {
 public:
  explicit CollectingSink(bool hold = false) : hold_(hold) {}
  void on_start(std::function<void()> resume) override { resume_ = std::move(resume); }
  void on_head(const TransferResult& head) override {
    heads.push_back(head.status_code);
    plan = decode_plan(head.headers);
  }
  Take on_body(std::string_view piece) override {
    if (++pieces_; hold_ && pieces_ % 2 == 0) {
      ++holds;
      // From another thread, as a reader's task does; the engine takes it up on its strand once
      // this piece has been answered, whenever the thread gets to run.
      std::thread([resume = resume_] { resume(); }).detach();
      return Take::full;
    }
    body.append(piece);
    return Take::taken;
  }
  // Pieces handed over, those answered `full` included.
  std::size_t pieces() const { return pieces_; }
  // The body with its coding undone.
  std::string decoded() const {
    if (plan.layers.empty()) return body;
    ContentDecoder d(plan.layers);
    d.give(body, true);
    std::string out;
    std::vector<char> step(kDecodeStep);
    for (;;) {
      std::size_t n = 0;
      const auto st = d.step(step.data(), step.size(), n);
      out.append(step.data(), n);
      if (st != ContentDecoder::Status::more) return out;
    }
  }
  std::vector<long> heads;
  std::string body;
  DecodePlan plan;
  int holds = 0;

 private:
  bool hold_;
  std::size_t pieces_ = 0;
  std::function<void()> resume_;
};

// A few kilobytes that decode to many megabytes arrive whole and in order, to the body (decoded in
// the caller's task) and to a sink (as they came, across the pauses of a sink that falls behind),
// and the caller's limit holds on the decoded bytes.
TEST(HttpEngine, BodiesThatDecodeLargeArriveWholeAcrossTurns) {
  const std::string body = numbered(40u << 20);
  const std::string gzip = compressed(body, 31);
  ASSERT_LT(gzip.size() * 50, body.size());
  const std::string deflate = compressed(body, 15);
  LocalServer server([&](const SeenRequest& q) {
    const std::string head = "HTTP/1.1 200 OK\r\n";
    if (q.target() == "/gzip")
      return Answer{http_answer("200 OK", gzip, {"Content-Encoding: gzip"})};
    if (q.target() == "/deflate")
      return Answer{http_answer("200 OK", deflate, {"Content-Encoding: deflate"})};
    if (q.target() == "/chunked-gzip")
      return Answer{head + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    chunked(gzip)};
    return Answer{http_answer("200 OK", body)};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  for (const char* path : {"/gzip", "/deflate", "/chunked-gzip", "/plain"}) {
    TransferResult r = perform(io, engine, get(server.url(path)));
    ASSERT_TRUE(r.ok()) << path << ": " << r.detail;
    EXPECT_TRUE(r.body.view() == body) << path << ": " << r.body.size() << " bytes";

    for (bool hold : {false, true}) {
      auto sink = std::make_shared<CollectingSink>(hold);
      TransferResult streamed = io.run(
          engine.async_perform_streaming(get(server.url(path)), sink, boost::asio::use_awaitable));
      ASSERT_TRUE(streamed.ok()) << path << ": " << streamed.detail;
      EXPECT_THAT(sink->heads, ElementsAre(200)) << path;
      EXPECT_TRUE(sink->decoded() == body) << path << ": " << sink->body.size() << " bytes";
      EXPECT_EQ(sink->holds > 0, hold) << path;
    }
  }
  for (std::size_t limit : {body.size(), body.size() - 1}) {
    WireRequest r = get(server.url("/gzip"));
    r.max_body_bytes = limit;
    TransferResult res = perform(io, engine, r);
    EXPECT_EQ(res.ok(), limit == body.size()) << limit << ": " << res.detail;
    EXPECT_EQ(res.body_limit_exceeded, limit < body.size()) << limit;
  }
}

// A body of 1-byte chunks arrives whole, to the body and to a sink, and a turn hands over a
// bounded number of pieces: what comes past them is handed over joined, so the sink is called far
// fewer times than there are chunks.
TEST(HttpEngine, OneByteChunksArriveWholeInFewPieces) {
  const std::string body = numbered(1u << 20);
  LocalServer server([&](const SeenRequest&) {
    return Answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, 1)};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  TransferResult r = perform(io, engine, get(server.url()));
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_TRUE(r.body.view() == body) << r.body.size() << " bytes";
  for (bool hold : {false, true}) {
    auto sink = std::make_shared<CollectingSink>(hold);
    TransferResult streamed =
        io.run(engine.async_perform_streaming(get(server.url()), sink, boost::asio::use_awaitable));
    ASSERT_TRUE(streamed.ok()) << streamed.detail;
    EXPECT_TRUE(sink->body == body) << sink->body.size() << " bytes";
    EXPECT_LT(sink->pieces(), body.size() / 16) << hold;
  }
}

// `count` trailer lines "a: b", with "HTTP/1.1: 2" in place of every 900th.
std::string trailer_lines(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) out += i % 900 == 0 ? "HTTP/1.1: 2\r\n" : "a: b\r\n";
  return out;
}

// Once the final head has ended, every line is a trailer, whatever it begins with: it names no
// head, and it counts against the same bound as the head's lines (one count for the hop, with
// interim heads in it too). Past the bound the answer fails as a head past it does, on both
// roads; below it, trailers past a turn's share are handed over in a later turn, joined.
TEST(HttpEngine, TrailersCountWithTheHeadAndNeverStartOne) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nX-A: 1\r\n";
  // The body's chunks and its last chunk, without the blank line that ends the trailers.
  std::string body = chunked(compressed("hello", 31));
  body.resize(body.size() - 2);
  const std::string chunked_head = head + "Transfer-Encoding: chunked\r\n\r\n" + body;
  const std::string interim = "HTTP/1.1 103 Early Hints\r\n" + trailer_lines(398) + "\r\n";
  LocalServer server([&](const SeenRequest& q) {
    const std::string path = q.target();
    if (path == "/status-line-trailer")
      return Answer{chunked_head + "HTTP/1.1: 200 OK\r\nContent-Encoding: br\r\n\r\n", true};
    if (path == "/900") return Answer{chunked_head + trailer_lines(900) + "\r\n", true};
    if (path == "/2000") return Answer{chunked_head + trailer_lines(2000) + "\r\n", true};
    if (path == "/wide") {  // 600 lines of 2 KiB: past the bytes, not the lines
      std::string wide;
      for (int i = 0; i < 600; ++i) wide += "w: " + std::string(2048, 'v') + "\r\n";
      return Answer{chunked_head + wide + "\r\n", true};
    }
    // Three interim heads of 400 lines each before a small final one.
    return Answer{interim + interim + interim + head + "Content-Length: 5\r\n\r\nhello", true};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  const std::vector<RawHeader> head_fields = {
      {"Content-Encoding", "gzip"}, {"X-A", "1"}, {"Transfer-Encoding", "chunked"}};
  struct Row {
    std::string path;
    bool ok;
    std::size_t trailers;
  };
  for (const Row& row : std::vector<Row>{{"/status-line-trailer", true, 2},
                                         {"/900", true, 900},
                                         {"/2000", false, 0},
                                         {"/wide", false, 0},
                                         {"/interim", false, 0}}) {
    for (bool streamed : {false, true}) {
      auto sink = std::make_shared<CollectingSink>();
      const TransferResult r =
          streamed ? io.run(engine.async_perform_streaming(get(server.url(row.path)), sink,
                                                           boost::asio::use_awaitable))
                   : perform(io, engine, get(server.url(row.path)));
      const std::string what = row.path + (streamed ? " streamed" : "");
      ASSERT_EQ(r.ok(), row.ok) << what << ": " << r.detail;
      if (!row.ok) {
        EXPECT_EQ(r.status, TransferStatus::send_failed) << what;
        EXPECT_EQ(exchange_error_text(r),
                  "HTTP error: error sending request for url (" + server.url(row.path) + ")")
            << what;
        continue;
      }
      EXPECT_EQ(r.status_code, 200) << what;
      EXPECT_EQ(streamed ? sink->decoded() : std::string(r.body.view()), "hello") << what;
      EXPECT_EQ(r.trailer_fields, row.trailers) << what;
      ASSERT_EQ(r.headers.size(), head_fields.size() + row.trailers) << what;
      EXPECT_TRUE(std::equal(head_fields.begin(), head_fields.end(), r.headers.begin(),
                             [](const RawHeader& a, const RawHeader& b) {
                               return a.name == b.name && a.value == b.value;
                             }))
          << what;
      if (streamed) {
        EXPECT_THAT(sink->heads, ElementsAre(200)) << what;
      }
    }
  }
}

TEST(HttpEngine, HeadReadsNoBodyWhateverTheLengthSays) {
  LocalServer server(
      [](const SeenRequest&) { return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}; });
  IoRunner io;
  HttpEngine engine(io.executor());
  WireRequest r = get(server.url());
  r.method = "HEAD";
  TransferResult res = perform(io, engine, r);
  ASSERT_TRUE(res.ok()) << res.detail;
  EXPECT_EQ(res.body.size(), 0u);
  EXPECT_EQ(server.requests().at(0).method(), "HEAD");
}

// /r/N answers with a redirect to /r/N-1 until /r/0.
Answer redirect_chain(const SeenRequest& q) {
  int n = std::stoi(q.target().substr(3));
  if (n == 0) return Answer{http_answer("200 OK", "end")};
  return Answer{http_answer("302 Found", "", {"Location: /r/" + std::to_string(n - 1)})};
}

TEST(HttpEngine, FollowsTenRedirectsAndRefusesTheEleventh) {
  LocalServer server(redirect_chain);
  IoRunner io;
  HttpEngine engine(io.executor());
  TransferResult ten = perform(io, engine, get(server.url("/r/10")));
  ASSERT_TRUE(ten.ok()) << ten.detail;
  EXPECT_EQ(ten.redirect_count, 10);
  EXPECT_EQ(ten.body.view(), "end");
  EXPECT_EQ(ten.effective_url, server.url("/r/0"));

  TransferResult eleven = perform(io, engine, get(server.url("/r/11")));
  EXPECT_EQ(eleven.status, TransferStatus::too_many_redirects);
  EXPECT_EQ(eleven.failed_url, server.url("/r/1"));
}

// A redirect's body is no one's: neither kept nor handed to a sink, and never waited for. A
// small one that came with its head is read, so that its connection serves the next hop; a
// large one, or one that never ends, is cut (its connection closed) and the follow goes on.
TEST(HttpEngine, RedirectBodiesAreDroppedUnreadAndNotWaitedFor) {
  const std::string target_body = "data: from-target\n\n";
  struct Case {
    const char* what;
    std::string redirect;
    int connections;  // for both hops
  };
  const Case cases[] = {
      {"small", http_answer("302 Found", "data: from-302\n\n", {"Location: /target"}), 1},
      {"large", http_answer("302 Found", std::string(8u << 20, '\xFF'), {"Location: /target"}), 2},
      {"endless",
       "HTTP/1.1 302 Found\r\nLocation: /target\r\nTransfer-Encoding: chunked\r\n\r\n"
       "10\r\ndata: from-302\n\n\r\n",
       2},
  };
  for (const Case& c : cases) {
    for (const bool to_sink : {false, true}) {
      const std::string what = std::string(c.what) + (to_sink ? ", to a sink" : "");
      LocalServer server([&](const SeenRequest& q) {
        if (q.target() == "/go") return Answer{c.redirect};
        return Answer{http_answer("200 OK", target_body, {"Content-Type: text/event-stream"})};
      });
      IoRunner io;
      HttpEngine engine(io.executor());
      WireRequest r = get(server.url("/go"));
      r.total_timeout = std::chrono::seconds(30);
      auto sink = std::make_shared<CollectingSink>();
      TransferResult res =
          to_sink ? io.run(engine.async_perform_streaming(r, sink, boost::asio::use_awaitable))
                  : perform(io, engine, r);
      ASSERT_TRUE(res.ok()) << what << ": " << res.detail;
      EXPECT_EQ(res.redirect_count, 1) << what;
      const std::string got = to_sink ? sink->body : std::string(res.body.view());
      EXPECT_TRUE(got == target_body) << what << ": " << got.size() << " bytes";
      EXPECT_EQ(sink->heads, to_sink ? std::vector<long>{200} : std::vector<long>{}) << what;
      EXPECT_EQ(server.connections(), c.connections) << what;
    }
  }
}

// A redirect's follow-up that went out on the connection the redirect came on, which the
// server closed once the follow-up came, is sent once more on a new connection when its method
// may be repeated; a POST kept by a 307 is not. A server that closes right after its redirect
// is followed too. Each row ten times.
TEST(HttpEngine, AFollowUpOnAConnectionClosedAfterItsRedirectIsSentOnceMore) {
  struct Case {
    const char* what;
    const char* method;
    const char* redirect;
    bool close_at_once;
    TransferStatus status;
  };
  const Case cases[] = {
      {"GET after 302", "GET", "302 Found", false, TransferStatus::completed},
      {"POST after 303", "POST", "303 See Other", false, TransferStatus::completed},
      {"PUT after 307", "PUT", "307 Temporary Redirect", false, TransferStatus::completed},
      {"POST after 307", "POST", "307 Temporary Redirect", false,
       TransferStatus::closed_before_answer},
      {"closed at once, GET after 302", "GET", "302 Found", true, TransferStatus::completed},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 10; ++round) {
      const std::string what = std::string(c.what) + ", round " + std::to_string(round);
      LocalServer server([&](const SeenRequest& q) {
        if (q.target() == "/go")
          return Answer{http_answer(c.redirect, "moved", {"Location: /target"}), c.close_at_once};
        if (q.connection == 1) return Answer{"", true};  // the follow-up on the redirect's
        return Answer{http_answer("200 OK", "target")};
      });
      IoRunner io;
      HttpEngine engine(io.executor());
      WireRequest r = get(server.url("/go"));
      r.method = c.method;
      if (r.method != "GET") r.body = std::string("order=1");
      TransferResult res = perform(io, engine, r);
      ASSERT_EQ(res.status, c.status) << what << ": " << res.detail;
      if (res.ok()) {
        EXPECT_EQ(res.body.view(), "target") << what;
      }
      int follow_ups = 0;
      for (const SeenRequest& q : server.requests()) follow_ups += q.target() == "/target";
      EXPECT_LE(follow_ups, res.ok() ? 2 : 1) << what;
    }
  }
}

TEST(HttpEngine, RefusedPortIsAConnectFailure) {
  IoRunner io;
  HttpEngine engine(io.executor());
  std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/";
  TransferResult res = perform(io, engine, get(url));
  EXPECT_EQ(res.status, TransferStatus::connect_failed);
  EXPECT_EQ(res.failed_url, url);
}

TEST(HttpEngine, InvalidHeadersNeverReachTheWire) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "")}; });
  IoRunner io;
  HttpEngine engine(io.executor());
  const std::vector<WireHeader> bad = {{"X-Evil", "a\r\nInjected: 1"},
                                       {"X-Evil", "line\nfeed"},
                                       {"Bad Name", "v"},
                                       {"", "v"},
                                       {"X-Utf8", "caf\xc3\xa9"},
                                       {"Name:", "v"}};
  for (const auto& h : bad) {
    WireRequest r = get(server.url());
    r.headers = {h};
    EXPECT_EQ(perform(io, engine, r).status, TransferStatus::invalid_request)
        << h.name << "=" << h.value;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpEngine, SecondRequestReusesTheConnection) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "x")}; });
  IoRunner io;
  HttpEngine engine(io.executor());
  TransferResult first = perform(io, engine, get(server.url("/1")));
  TransferResult second = perform(io, engine, get(server.url("/2")));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_FALSE(first.connection_reused);
  EXPECT_GT(first.times.connect_us, 0);
  EXPECT_TRUE(second.connection_reused);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(second.peer_port, server.port());
}

TEST(HttpEngine, ParallelTransfersAllComplete) {
  LocalServer server([](const SeenRequest& q) {
    return Answer{http_answer("200 OK", q.target()), false, std::chrono::milliseconds(20)};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  auto many = [&]() -> boost::asio::awaitable<int> {
    std::vector<std::future<TransferResult>> futures;
    for (int i = 0; i < 24; ++i) {
      futures.push_back(boost::asio::co_spawn(
          io.executor(), engine.perform(get(server.url("/" + std::to_string(i)))),
          boost::asio::use_future));
    }
    int good = 0;
    for (int i = 0; i < 24; ++i) {
      TransferResult r = futures[static_cast<std::size_t>(i)].get();
      good += r.ok() && r.body.view() == "/" + std::to_string(i);
    }
    co_return good;
  };
  EXPECT_EQ(io.run(many()), 24);
}

TEST(HttpEngine, AbortRemovesASlowTransferAtOnce) {
  LocalServer server([](const SeenRequest& q) {
    auto delay = q.target() == "/slow" ? std::chrono::seconds(10) : std::chrono::seconds(0);
    return Answer{http_answer("200 OK", "done"), false, delay};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  auto strand = boost::asio::make_strand(io.executor());
  boost::asio::cancellation_signal signal;
  auto started = std::chrono::steady_clock::now();
  auto fut = boost::asio::co_spawn(
      strand, engine.perform(get(server.url("/slow"))),
      boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  boost::asio::post(strand, [&] { signal.emit(boost::asio::cancellation_type::terminal); });
  TransferResult res = fut.get();
  EXPECT_EQ(res.status, TransferStatus::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The aborted connection was dropped, not kept for reuse: the next exchange opens another.
  TransferResult next = perform(io, engine, get(server.url("/fast")));
  ASSERT_TRUE(next.ok()) << next.detail;
  EXPECT_FALSE(next.connection_reused);
  EXPECT_EQ(server.connections(), 2);
}

// Transfers aborted right after they start, many still connecting: libcurl closes some of
// their sockets on its own, and the numbers come back for the next sockets at once. Every
// transfer that is not aborted must still get its answer.
TEST(HttpEngine, AbortsWhileConnectingLeaveTheOtherTransfersWorking) {
  LocalServer server([](const SeenRequest& q) {
    return Answer{http_answer("200 OK", q.target()), false, {}};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  int answered = 0;
  for (int round = 0; round < 300; ++round) {
    // The posted emit can run after its transfer has ended and this round is over, so
    // each one holds its signal alive.
    std::vector<std::shared_ptr<boost::asio::cancellation_signal>> signals;
    std::vector<std::future<TransferResult>> futures;
    for (int i = 0; i < 4; ++i) {
      auto strand = boost::asio::make_strand(io.executor());
      auto signal = std::make_shared<boost::asio::cancellation_signal>();
      signals.push_back(signal);
      futures.push_back(boost::asio::co_spawn(
          strand, engine.perform(get(server.url("/" + std::to_string(i)))),
          boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_future)));
      if ((round + i) % 3 != 0)
        boost::asio::post(strand,
                          [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    }
    for (int i = 0; i < 4; ++i) {
      TransferResult r = futures[static_cast<std::size_t>(i)].get();
      if (r.status == TransferStatus::cancelled) continue;
      ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.detail;
      EXPECT_EQ(r.body.view(), "/" + std::to_string(i));
      ++answered;
    }
  }
  EXPECT_GE(answered, 400);  // a third of the transfers are never aborted
}

TEST(HttpEngine, DestroyingTheEngineCancelsWhatIsInFlight) {
  LocalServer server([](const SeenRequest&) {
    return Answer{http_answer("200 OK", "late"), false, std::chrono::seconds(10)};
  });
  IoRunner io;
  auto engine = std::make_unique<HttpEngine>(io.executor());
  auto fut = boost::asio::co_spawn(io.executor(), engine->perform(get(server.url())),
                                   boost::asio::use_future);
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine.reset();
  EXPECT_EQ(fut.get().status, TransferStatus::cancelled);
}

TEST(HttpEngine, TotalTimeLimitEndsASilentServer) {
  LocalServer server([](const SeenRequest&) {
    return Answer{http_answer("200 OK", "late"), false, std::chrono::seconds(10)};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  WireRequest r = get(server.url());
  r.total_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(perform(io, engine, r).status, TransferStatus::timed_out);
}

TEST(HttpEngine, TimeLimitHoldsAfterAnEarlierTimerRanOut) {
  // The first exchange leaves a short timer behind; the second one's longer limit must
  // still end it when that timer has fired for nothing.
  LocalServer server([](const SeenRequest& q) {
    auto delay = q.target() == "/silent" ? std::chrono::seconds(10) : std::chrono::seconds(0);
    return Answer{http_answer("200 OK", "x"), false, delay};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  WireRequest quick = get(server.url("/quick"));
  quick.total_timeout = std::chrono::milliseconds(1000);
  ASSERT_TRUE(perform(io, engine, quick).ok());
  WireRequest silent = get(server.url("/silent"));
  silent.total_timeout = std::chrono::milliseconds(2500);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(perform(io, engine, silent).status, TransferStatus::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

// A kept-alive connection whose server later sent something nobody asked for and closed it
// is not used for the next request: that request goes out once more on a new connection and
// gets its own answer.
TEST(HttpEngine, StaleConnectionIsReplacedByANewOne) {
  struct Case {
    std::string_view what;
    std::string unasked;
  };
  const Case cases[] = {
      {"an answer",
       "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"bytes that are no answer", "xyz\r\n"},
  };
  for (const Case& c : cases) {
    LocalServer server([&](const SeenRequest& q) {
      return Answer{http_answer("200 OK", q.target()), false, {}, c.unasked};
    });
    IoRunner io;
    HttpEngine engine(io.executor());
    ASSERT_TRUE(perform(io, engine, get(server.url("/1"))).ok()) << c.what;
    // The server has written the unasked bytes and closed its end.
    while (server.closed_connections() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TransferResult second = perform(io, engine, get(server.url("/2")));
    ASSERT_TRUE(second.ok()) << c.what << ": " << second.detail;
    EXPECT_EQ(second.status_code, 200) << c.what;
    EXPECT_EQ(second.body.view(), "/2") << c.what;
    EXPECT_FALSE(second.connection_reused) << c.what;
    EXPECT_EQ(server.connections(), 2) << c.what;
  }
}

// A request that went out on a reused connection is never sent twice: when the server read
// it and then closed, reset or answered with bytes that are no answer, the send fails (the
// server may have acted on it), and the server saw it once.
TEST(HttpEngine, ARequestTheServerReadIsNotSentAgain) {
  struct Case {
    std::string_view what;
    Answer after_reading;
    TransferStatus status;
  };
  const Case cases[] = {
      {"closed", Answer{"", true}, TransferStatus::closed_before_answer},
      {"reset", Answer{"", true, {}, {}, true}, TransferStatus::closed_before_answer},
      {"bytes that are no answer", Answer{"xyz\r\n", true}, TransferStatus::send_failed},
  };
  for (const Case& c : cases) {
    for (const char* method : {"POST", "GET"}) {
      const std::string what = std::string(c.what) + ", " + method;
      LocalServer server([&](const SeenRequest& q) {
        if (q.target() == "/2" && q.connection == 1) return c.after_reading;
        return Answer{http_answer("200 OK", q.target())};
      });
      IoRunner io;
      HttpEngine engine(io.executor());
      ASSERT_TRUE(perform(io, engine, get(server.url("/1"))).ok()) << what;
      WireRequest second = get(server.url("/2"));
      second.method = method;
      if (second.method == "POST") second.body = std::string("order=1");
      TransferResult res = perform(io, engine, second);
      EXPECT_EQ(res.status, c.status) << what << ": " << res.detail;
      if (c.status == TransferStatus::closed_before_answer) {
        EXPECT_EQ(exchange_error_text(res), "Connection closed before an answer") << what;
      }
      const auto seen = server.requests();
      ASSERT_EQ(seen.size(), 2u) << what;
      EXPECT_EQ(seen[1].method(), method) << what;
    }
  }
}

// An http address whose server answers with bytes that are no HTTP answer: the exchange
// failed while sending or reading, never because the request could not be built.
TEST(HttpEngine, BytesThatAreNoAnswerAreASendFailure) {
  LocalServer server([](const SeenRequest&) { return Answer{"xyz\r\n", true}; });
  IoRunner io;
  HttpEngine engine(io.executor());
  TransferResult r = perform(io, engine, get(server.url("/")));
  EXPECT_EQ(r.status, TransferStatus::send_failed);
  EXPECT_EQ(exchange_error_text(r),
            "HTTP error: error sending request for url (" + server.url("/") + ")");
}

// A body that stops coming ends with the time limit, and says so.
TEST(HttpEngine, BodyThatStopsComingTimesOut) {
  LocalServer server([](const SeenRequest&) {
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes."};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  WireRequest r = get(server.url("/"));
  r.total_timeout = std::chrono::milliseconds(300);
  TransferResult res = perform(io, engine, r);
  EXPECT_EQ(res.status, TransferStatus::timed_out);
  EXPECT_TRUE(res.head_received);
  EXPECT_EQ(exchange_error_text(res), "Connection timed out.");
  EXPECT_EQ(exchange_failure_description(res),
            "operation timed out for url (" + server.url("/") + ")");
}

// A body without a length is held in room that follows the bytes (at most a few MiB ahead,
// none of it touched), and the exchange stops at the caller's limit, letting the bytes go.
TEST(HttpEngine, BodyWithoutALengthStaysWithinTheLimit) {
  auto chunked = [](std::size_t size) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t sent = 0; sent < size; sent += 64 * 1024) {
      std::size_t n = std::min<std::size_t>(64 * 1024, size - sent);
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", n);
      out += line + std::string(n, 'x') + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  constexpr std::size_t kLimit = 1 << 20;
  LocalServer server([&](const SeenRequest& q) {
    // Kept open after the first answer: a close racing the second request is not this test's.
    const bool within = q.target() == "/within";
    return Answer{chunked(within ? kLimit : kLimit + 1), !within};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  WireRequest within = get(server.url("/within"));
  within.max_body_bytes = kLimit;
  TransferResult a = perform(io, engine, within);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.body.view(), std::string(kLimit, 'x'));
  EXPECT_LE(a.body.capacity(), kLimit + GrowingBytes::kAhead);
  WireRequest over = get(server.url("/over"));
  over.max_body_bytes = kLimit;
  TransferResult b = perform(io, engine, over);
  EXPECT_EQ(b.status, TransferStatus::body_failed);
  EXPECT_TRUE(b.body_limit_exceeded);
  EXPECT_EQ(b.body.size(), 0u);
}

}  // namespace
}  // namespace tarmel::http_client

namespace tarmel::http_client {
namespace {

std::size_t status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

// A length the server announces commits no memory ahead of the bytes: four exchanges held on
// 16 bytes of an announced 256 MiB each leave the process's peak where it was.
TEST(HttpEngine, AnnouncedLengthCommitsNoMemoryAheadOfTheBytes) {
  LocalServer server([](const SeenRequest&) {
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\nsixteen bytes..."};
  });
  IoRunner io;
  HttpEngine engine(io.executor());
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const std::size_t before = status_kib("VmRSS");
  auto four = [&]() -> boost::asio::awaitable<int> {
    std::vector<std::future<TransferResult>> futures;
    for (int i = 0; i < 4; ++i) {
      WireRequest r = get(server.url("/"));
      r.total_timeout = std::chrono::milliseconds(300);  // how long the server holds them
      futures.push_back(boost::asio::co_spawn(io.executor(), engine.perform(std::move(r)),
                                              boost::asio::use_future));
    }
    int held = 0;
    for (auto& f : futures) {
      TransferResult r = f.get();
      held += r.status == TransferStatus::timed_out && r.head_received;
    }
    co_return held;
  };
  EXPECT_EQ(io.run(four()), 4);
  EXPECT_LE(status_kib("VmHWM") - before, 16u * 1024) << "KiB above the start";
}

}  // namespace
}  // namespace tarmel::http_client
