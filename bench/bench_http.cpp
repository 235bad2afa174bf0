// The shared HTTP engine against a local keep-alive server: sequential small GETs through
// the engine and through the whole send pipeline, next to one libcurl easy handle reusing
// its connection (the floor for any libcurl-based client), and a 100 MB body received.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client/http_client.hpp"
#include "http_client/send_pipeline.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace tarmel;
using namespace tarmel::http_client;

namespace {

// Each timed iteration makes this many requests one after another; the per_request_us counters
// divide the iteration time by it.
constexpr int kSequential = 1000;
// Decimal 100,000,000 bytes, not MiB. The body checks and the bytes-processed figures of the
// large-body benchmarks count against this value.
constexpr std::size_t kLargeBody = 100u * 1000 * 1000;

// A 100 MB JSON array of small objects.
std::string make_large_json() {
  std::string body = "[";
  // The reserve of kLargeBody + 64 covers the whole text, so the appends never reallocate while
  // the body grows.
  body.reserve(kLargeBody + 64);
  // The item is 48 bytes. The loop stops once one more item plus the closing bracket would reach
  // kLargeBody, so the text ends between kLargeBody - 49 and kLargeBody - 1 bytes. That is within
  // the 64-byte slack BM_LargeBodyEngine allows.
  const std::string item = "{\"id\":123456,\"name\":\"benchmark item\",\"ok\":true},";
  while (body.size() + item.size() + 1 < kLargeBody) body += item;
  // The last item's trailing comma becomes the closing bracket, so no separator is left dangling.
  body.back() = ']';
  return body;
}

// Keep-alive HTTP/1.1 server on 127.0.0.1: "/large" answers the 100 MB body, "/chunked/N"
// N MiB of spaces without a length (chunks of 1 MiB), anything else a two-byte one. One
// thread per connection; blocking Asio sockets.
class BenchServer {
 public:
  // Port 0 lets the system pick a free loopback port, which is read back into port_ below. Every
  // answer text is built before the accept thread starts, so the connection threads only read
  // them.
  BenchServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    small_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    large_body_ = make_large_json();
    large_head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(large_body_.size()) + "\r\n\r\n";
    port_ = acceptor_.local_endpoint().port();
    // Started last, once every member it uses is set. Only this thread ever touches workers_.
    thread_ = std::thread([this] { accept_loop(); });
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Blocking accepts on io_, which is never run; the first accept error ends the loop. Each
  // connection gets its own thread, which owns the moved socket.
  void accept_loop() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      workers_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
  void serve(tcp::socket socket) {
    // No delay, so the two-byte answers go out at once instead of waiting on Nagle's algorithm
    // between keep-alive requests.
    socket.set_option(tcp::no_delay(true));
    asio::streambuf buffer;
    boost::system::error_code ec;
    for (;;) {
      // n counts the head up to and including the blank line. Bytes read past it stay in buffer
      // and are taken by the next read_until, so a pipelined head is not lost. Only heads are ever
      // read.
      std::size_t n = asio::read_until(socket, buffer, "\r\n\r\n", ec);
      if (ec) return;
      std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + static_cast<long>(n));
      buffer.consume(n);
      // The spaces around the path match it inside the request line, e.g. "GET /large HTTP/1.1",
      // and not a longer path that starts the same way.
      if (head.find(" /large ") != std::string::npos) {
        // Head and body go out in one gather write, without copying the 100 MB into a single
        // buffer.
        std::vector<asio::const_buffer> out{asio::buffer(large_head_), asio::buffer(large_body_)};
        asio::write(socket, out, ec);
      } else if (auto at = head.find(" /chunked/"); at != std::string::npos) {
        // " /chunked/" is 10 bytes, so at + 10 is the first digit. stoul stops at the following
        // space, so "GET /chunked/200 HTTP/1.1" gives 200.
        send_chunked(socket, std::stoul(head.substr(at + 10)), ec);
      } else {
        asio::write(socket, asio::buffer(small_), ec);
      }
      // Any read or write error ends this connection's thread. A client closing its connection
      // shows up here as the read error.
      if (ec) return;
    }
  }

  void send_chunked(tcp::socket& socket, std::size_t mib, boost::system::error_code& ec) {
    // Each chunk is 1 MiB, which is 0x100000 bytes; that is why the size line reads 100000 in hex.
    // Both strings are built once and only read afterwards.
    static const std::string piece(std::size_t{1} << 20, ' ');
    static const std::string size_line = "100000\r\n";
    // The write is blocking, so it completes before the temporary head string is destroyed at the
    // end of the statement.
    asio::write(socket,
                asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n")),
                ec);
    // Sends mib chunks of 1 MiB each and stops at the first write error.
    for (std::size_t i = 0; i < mib && !ec; ++i) {
      std::vector<asio::const_buffer> out{asio::buffer(size_line), asio::buffer(piece),
                                          asio::buffer("\r\n", 2)};
      asio::write(socket, out, ec);
    }
    // A zero-size chunk with no trailers ends the body.
    if (!ec) asio::write(socket, asio::buffer("0\r\n\r\n", 5), ec);
  }

  // Serves only as the sockets' execution context. All socket calls are synchronous, so nothing
  // calls run on it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string small_, large_head_, large_body_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Lives until the process ends (its threads block in accept and read; nothing joins them).
BenchServer& server() {
  // Never deleted: destroying the object at exit would destroy std::thread objects that are still
  // joinable, which calls std::terminate. The first call starts the server.
  static BenchServer* s = new BenchServer;
  return *s;
}

// The runtime's shape: an io_context run by four threads.
struct Runtime {
  // The work guard keeps each of the four io.run() calls from returning while no coroutine is
  // queued between calls to run.
  Runtime() : guard(io.get_executor()) {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  // Dropping the guard and stopping io lets every run() return, so the joins can end.
  ~Runtime() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); };
    // Spawns onto the four-thread io_context and blocks the caller on the future. An exception
    // thrown in the coroutine is rethrown by get(); otherwise the optional holds the awaited
    // value.
    return *asio::co_spawn(io, wrapped(std::move(work)), asio::use_future).get();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
};

// ru_maxrss is the process's high-water mark in kilobytes on Linux, so the result never falls. A
// benchmark run after a larger one reports at least that earlier peak.
long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Returning the full byte count tells libcurl that every byte was taken; any other count would
// abort the transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
// user is the std::string set with CURLOPT_WRITEDATA, and each piece of the body is appended to
// it.
size_t keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Times kSequential requests made one after another; `one()` makes one and says whether it worked.
template <class One>
void time_sequential(benchmark::State& state, Runtime& rt, One& one) {
  // Runs every request even after a failure and returns the number that worked, so a single
  // failure gives a count below kSequential.
  auto loop = [&]() -> asio::awaitable<int> {
    int ok = 0;
    for (int i = 0; i < kSequential; ++i) {
      bool done = co_await one();
      ok += done;
    }
    co_return ok;
  };
  for (auto _ : state) {
    if (rt.run(loop()) != kSequential) state.SkipWithError("a request failed");
  }
  // The iteration-invariant rate multiplies kSequential by the iterations and divides by the
  // elapsed time. kInvert turns requests per second into seconds per request: 1000 requests in 50
  // ms give 5e-5 s, that is 50 µs.
  state.counters["per_request_us"] =
      benchmark::Counter(kSequential, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EngineSequentialGets(benchmark::State& state) {
  const std::string url = server().url("/small");
  Runtime rt;
  HttpEngine engine(rt.io.get_executor());
  auto one = [&]() -> asio::awaitable<bool> {
    WireRequest r;
    r.url = url;
    TransferResult res = co_await engine.perform(std::move(r));
    co_return res.ok();
  };
  time_sequential(state, rt, one);
}
BENCHMARK(BM_EngineSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendPipelineSequentialGets(benchmark::State& state) {
  const std::string url = server().url("/small");
  Runtime rt;
  asio::thread_pool pool(2);
  HttpClient client(rt.io.get_executor(), pool);
  auto one = [&]() -> asio::awaitable<bool> {
    ResolvedSend send;
    // value() relies on the fixed loopback URL always parsing.
    send.target = url::Url::parse(url).value();
    auto res = co_await send_resolved(client, std::move(send));
    co_return res.ok();
  };
  time_sequential(state, rt, one);
}
BENCHMARK(BM_SendPipelineSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EasyHandleReuseSequentialGets(benchmark::State& state) {
  const std::string url = server().url("/small");
  // The one easy handle is kept for every request, so libcurl can keep its connection to the
  // server between performs.
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
  // Only adds an Accept-Encoding header to each request. The server ignores it and answers
  // uncompressed.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  for (auto _ : state) {
    for (int i = 0; i < kSequential; ++i) {
      // A failure marks the benchmark as skipped, but the loop goes on with the remaining
      // requests.
      if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("a request failed");
    }
  }
  curl_easy_cleanup(easy);
  state.counters["per_request_us"] =
      benchmark::Counter(kSequential, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EasyHandleReuseSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeBodyEngine(benchmark::State& state) {
  const std::string url = server().url("/large");
  Runtime rt;
  HttpEngine engine(rt.io.get_executor());
  for (auto _ : state) {
    WireRequest r;
    r.url = url;
    TransferResult res = rt.run(engine.perform(std::move(r)));
    // The 64-byte slack accepts the body that make_large_json builds, which ends up to 49 bytes
    // short of kLargeBody.
    if (!res.ok() || res.body.size() < kLargeBody - 64) state.SkipWithError("large body failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
  // A process-wide peak, so it includes the server's own 100 MB body and the peaks of any earlier
  // benchmark.
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_mb());
}
// Three fixed iterations, since each one moves 100 MB.
BENCHMARK(BM_LargeBodyEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A body without a length, fetched as the OpenAPI route fetches a document: within its
// 256 MiB limit (200 MiB), and past it (300 MiB: the exchange stops at the limit).
void BM_ChunkedBodyWithLimit(benchmark::State& state) {
  const auto mib = static_cast<std::size_t>(state.range(0));
  const std::string url = server().url("/chunked/" + std::to_string(mib));
  // 256 MiB is 268,435,456 bytes.
  constexpr std::size_t kLimit = std::size_t{256} << 20;
  Runtime rt;
  HttpEngine engine(rt.io.get_executor());
  for (auto _ : state) {
    WireRequest r;
    r.url = url;
    r.max_body_bytes = kLimit;
    TransferResult res = rt.run(engine.perform(std::move(r)));
    // 200 MiB is within the limit and must arrive whole and successfully. 300 MiB, 314,572,800
    // bytes, passes the limit, so only the limit flag is required.
    const bool expected = (mib << 20) <= kLimit ? res.ok() && res.body.size() == mib << 20
                                                : res.body_limit_exceeded;
    if (!expected) state.SkipWithError("chunked body failed");
  }
  // Counts only the bytes up to the limit: 256 MiB per iteration for the 300 MiB run.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (std::min(mib << 20, kLimit))));
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_mb());
}
BENCHMARK(BM_ChunkedBodyWithLimit)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LargeBodySendPipeline(benchmark::State& state) {
  const std::string url = server().url("/large");
  Runtime rt;
  asio::thread_pool pool(2);
  HttpClient client(rt.io.get_executor(), pool);
  for (auto _ : state) {
    ResolvedSend send;
    send.target = url::Url::parse(url).value();
    auto res = rt.run(send_resolved(client, std::move(send)));
    // The pipeline's result must also flag the body as JSON, which matches the Content-Type the
    // server sends.
    if (!res.ok() || !res->is_json) state.SkipWithError("large body failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_mb());
}
BENCHMARK(BM_LargeBodySendPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LargeBodyEasyHandle(benchmark::State& state) {
  const std::string url = server().url("/large");
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
  for (auto _ : state) {
    // A new string each iteration. WRITEDATA is set again because the string's address changes,
    // and the 100 MB is freed at the end of the iteration.
    std::string body;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("large body failed");
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_mb());
}
BENCHMARK(BM_LargeBodyEasyHandle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// `bench_http --serve` only runs the server and prints its base address, for side-by-side
// runs of the curl command-line tool (see bench/README.md).
int main(int argc, char** argv) {
  // Prints the base URL with an empty path and flushes so a reader of the pipe sees it at once. It
  // then sleeps until the process is killed.
  if (argc > 1 && std::string(argv[1]) == "--serve") {
    std::printf("%s\n", server().url("").c_str());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
