// The loopback server's floor: `bench_rpc --floor` serves the page's RPC protocol (one request
// per connection, the head read in 8 KiB pieces and parsed, the body read by its
// Content-Length, one answer, a half-close, the peer's end of stream read, close) from a
// single-threaded Asio loop, answering every request with the same small JSON text. It does no
// route work and never hands a connection to another thread, so its CPU per call is what the
// protocol itself costs; bench/server/call_cost.mjs runs it next to `tarmel --headless`.

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <string>

#include "rpc/answer.hpp"
#include "rpc/http_head.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The answer of /rpc/preview for the benchmark's request, byte for byte.
const std::string kAnswerBody = R"({"resolved_url":"http://127.0.0.1:1/","unresolved_vars":[]})";

asio::awaitable<void> serve(tcp::socket socket, const std::string& answer) {
  std::string buffer;
  buffer.reserve(8192);
  char chunk[8192];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    auto [ec, n] =
        co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    buffer.append(chunk, n);
    head_end = tarmel::rpc::find_head_end(buffer, 0);
  }
  auto head = tarmel::rpc::parse_request_head(std::string_view(buffer).substr(0, head_end));
  if (!head) co_return;
  const std::size_t body_end = head_end + 4 + head->content_length;
  while (buffer.size() < body_end) {
    auto [ec, n] =
        co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    buffer.append(chunk, n);
  }
  co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  for (;;) {
    auto [rec, n] =
        co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (rec) break;
  }
  socket.close(ec);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const std::string& answer) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), answer), asio::detached);
  }
}

int run_floor() {
  asio::io_context io(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tarmel::rpc::Answer a = tarmel::rpc::json_answer(200, kAnswerBody);
  const std::string answer = tarmel::rpc::format_answer_head(a) + a.body;
  // The same first line as `tarmel --headless`, so one client drives both.
  std::printf("http://127.0.0.1:%u/?t=floor\n",
              static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  asio::co_spawn(io, accept_loop(acceptor, answer), asio::detached);
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--floor") return run_floor();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
