// An answer built from pieces goes out byte for byte as the same answer joined into one text:
// kept texts, separators, a body escaped a block at a time, and the repair of ill-formed UTF-8.
#include "rpc/answer_writer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "json/utf8.hpp"
#include "json/write.hpp"

namespace tarmel::rpc {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Writes `answer` through a loopback connection and gives what the peer read, waiting
// `read_after` with a small window first (so that the writer has to wait for room).
std::string written(Answer& answer, std::chrono::milliseconds read_after = {},
                    asio::thread_pool* escape_pool = nullptr) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.open(tcp::v4());
  if (read_after.count() > 0) client.set_option(asio::socket_base::receive_buffer_size(4096));
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  server.non_blocking(true);
  bool ok = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ok = co_await write_answer(server, answer, std::chrono::milliseconds(30'000), escape_pool);
        server.close();
      },
      asio::detached);
  std::thread writer([&] { io.run(); });
  std::this_thread::sleep_for(read_after);
  std::string out;
  boost::system::error_code ec;
  asio::read(client, asio::dynamic_buffer(out), ec);
  writer.join();
  EXPECT_TRUE(ok);
  return out;
}

std::shared_ptr<const std::string> kept(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// A body with something to escape everywhere, block borders included: quotes, backslashes,
// line feeds, other control characters and two- to four-byte sequences.
std::string dense_body(std::size_t bytes) {
  const std::string_view alphabet[] = {"a",    "\"", "\\",       "\n",           "\x01",
                                       "\x1f", "\t", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                       "xyz"};
  std::mt19937 rng(11);
  std::string out;
  while (out.size() < bytes) out += alphabet[rng() % std::size(alphabet)];
  return out;
}

Answer pieced(std::vector<AnswerPiece> pieces, std::string first = R"({"collections":[)") {
  Answer a = json_answer(200, std::move(first));
  a.more = std::move(pieces);
  return a;
}

TEST(AnswerWriter, PiecesGoOutAsTheJoinedAnswer) {
  struct Case {
    const char* name;
    Answer answer;
  };
  const std::string big = dense_body(700 * 1024);  // several escape blocks
  std::vector<Case> cases;
  cases.push_back({"one text", json_answer(200, R"({"ok":true})")});
  cases.push_back(
      {"kept texts and separators",
       pieced({AnswerPiece::shared(kept(R"({"id":"a"})"), true), AnswerPiece::constant(","),
               AnswerPiece::shared(kept(R"({"id":"b"})"), true),
               AnswerPiece::shared(kept(R"(],"collection_id":"x"})"), false)})});
  cases.push_back({"a body escaped in blocks",
                   pieced({AnswerPiece::json_string_of(big, true),
                           AnswerPiece::shared(kept(R"(,"is_json":false})"), false)},
                          R"({"body_raw":)")});
  cases.push_back({"an empty body", pieced({AnswerPiece::json_string_of("", true),
                                            AnswerPiece::shared(kept("}"), false)},
                                           R"({"body_raw":)")});
  for (auto& c : cases) {
    const std::string text = c.answer.text();
    ASSERT_TRUE(json::is_valid_utf8(text)) << c.name;
    EXPECT_EQ(text.size(), c.answer.size()) << c.name;
    const std::string expected = format_answer_head(c.answer) + text;
    EXPECT_EQ(written(c.answer), expected) << c.name;
  }
  // The body escaped in blocks is the body as one JSON string.
  std::string whole = R"({"body_raw":)";
  json::write_string(whole, big);
  EXPECT_EQ(cases[2].answer.text(), whole + R"(,"is_json":false})");

  // A reader that does not keep up: the writer waits for room part way through every kind.
  const std::string slow = written(cases[2].answer, std::chrono::milliseconds(200));
  EXPECT_EQ(slow, format_answer_head(cases[2].answer) + cases[2].answer.text());
}

// A large body escaped ahead of the writer on a pool goes out as the same answer: with threads
// free, with the pool's only thread busy all along (the writer escapes every block itself, never
// waiting for the pool), and to a reader that does not keep up.
TEST(AnswerWriter, ALargeBodyEscapedAheadOnAPoolIsTheSameAnswer) {
  const std::string big = dense_body((5u << 20) + 12345);  // blocks of 1 MiB and a short last one
  auto make = [&] {
    return pieced({AnswerPiece::json_string_of(big, true),
                   AnswerPiece::shared(kept(R"(,"is_json":false})"), false)},
                  R"({"body_raw":)");
  };
  Answer reference = make();
  const std::string expected = format_answer_head(reference) + reference.text();

  asio::thread_pool free_pool(3);
  Answer a = make();
  EXPECT_TRUE(written(a, {}, &free_pool) == expected);
  Answer slow = make();
  EXPECT_TRUE(written(slow, std::chrono::milliseconds(200), &free_pool) == expected);

  asio::thread_pool busy_pool(1);
  std::promise<void> release;
  asio::post(busy_pool, [gate = release.get_future()]() mutable { gate.wait(); });
  Answer b = make();
  EXPECT_TRUE(written(b, {}, &busy_pool) == expected);
  release.set_value();
  busy_pool.join();
  free_pool.join();
}

// A piece with ill-formed UTF-8 is repaired as the joined answer would be: the bytes on the
// wire are the joined text with the bad sequences replaced (the head counting the repaired
// text), and only the pieces that needed it are copied (a large body beside a bad header name
// stays where it lies).
TEST(AnswerWriter, IllFormedUtf8IsRepairedInItsPieceOnly) {
  const std::string big = dense_body(300 * 1024);
  struct Case {
    const char* name;
    Answer answer;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"bad pieces", pieced({AnswerPiece::shared(kept("{\"name\":\"\xC3(\xFF\"}"), false),
                             AnswerPiece::constant(","),
                             AnswerPiece::json_string_of("caf\xC3\xA9 \xE2\x82", false),
                             AnswerPiece::shared(kept("]}"), false)})});
  cases.push_back({"a bad header name before a large body",
                   pieced({AnswerPiece::json_string_of(big, true),
                           AnswerPiece::shared(kept(R"(,"size":1})"), false)},
                          "{\"headers\":[[\"X-\xFF\xFE\",\"ok\"]],\"body_raw\":")});
  for (auto& c : cases) {
    const std::string repaired = json::to_utf8_lossy(c.answer.text());
    ASSERT_NE(repaired, c.answer.text()) << c.name;
    const char* body_at = c.answer.more.front().text.data();
    const bool body_known = c.answer.more.front().utf8_known;
    const std::string got = written(c.answer);
    EXPECT_EQ(got, format_answer_head(json_answer(200, repaired)) + repaired) << c.name;
    if (body_known) {
      ASSERT_FALSE(c.answer.more.empty()) << c.name;
      EXPECT_EQ(c.answer.more.front().text.data(), body_at) << c.name << ": the body was copied";
    }
  }
}

}  // namespace
}  // namespace tarmel::rpc
