// cURL import and snippet generation on large bodies, side by side with baselines:
//  - parse_curl_command of a command whose -d body is a JSON document of 1, 10 and 50 MB,
//    next to one memcpy of the same command text and memcpy plus the JSON parse of the body;
//  - on commands of 64 to 256 KB, parse_curl_command next to Python's shlex.split of the same
//    command (python3, timed inside the interpreter; shlex grows a word one character at a
//    time, so its time is quadratic and a 1 MB command takes minutes);
//  - the Python and Go snippets of a request with a 5 MB JSON body, next to one memcpy of it.
// Every benchmark reports the peak of heap bytes it had allocated at once (peak_MB).
// The replaced allocation functions below pair operator new with free() on purpose; GCC
// reports the inlined pair as mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>

#include "codegen/generate.hpp"
#include "curl/parse.hpp"
#include "curl/tokenize.hpp"
#include "json/parse.hpp"

namespace {

// Heap accounting through the global allocation functions.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void note_alloc(void* p) {
  if (p == nullptr) return;
  const std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

// Starts a peak measurement; the counter is the peak above the heap in use at the start.
struct PeakScope {
  std::size_t base = g_live.load();
  PeakScope() { g_peak.store(base); }
  double megabytes() const { return static_cast<double>(g_peak.load() - base) / (1024.0 * 1024.0); }
};

// A JSON document of about `bytes` bytes: an array of small objects.
std::string json_document(std::size_t bytes) {
  std::string doc = "[";
  std::size_t i = 0;
  while (doc.size() < bytes) {
    if (i) doc += ',';
    doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"user " + std::to_string(i) +
           "\",\"tags\":[\"a\",\"b\"],\"active\":true,\"score\":12.5}";
    ++i;
  }
  doc += ']';
  return doc;
}

// The four bodies of the parse benchmarks, each of about `kb` kilobytes: a JSON document
// (parsed and re-indented), a form of many pairs (split into rows), one text with line
// breaks (kept as it is) and a multipart text field.
enum class BodyKind { json, form, text, multipart };
constexpr const char* kKindNames[] = {"json", "form", "text", "multipart"};

std::string body_of(BodyKind kind, std::size_t bytes) {
  std::string body;
  switch (kind) {
    case BodyKind::json:
      return json_document(bytes);
    case BodyKind::form:
      for (std::size_t i = 0; body.size() < bytes; ++i) {
        if (i) body += '&';
        body += "field" + std::to_string(i) + "=value%20" + std::to_string(i) + "+x";
      }
      return body;
    case BodyKind::text:
    case BodyKind::multipart:
      body = kind == BodyKind::multipart ? "note=" : "";
      for (std::size_t i = 0; body.size() < bytes; ++i)
        body += "line " + std::to_string(i) + " of the text, with = and & in it\n";
      return body;
  }
  return body;
}

// The command with a body of `kb` kilobytes.
std::string command_for(BodyKind kind, std::size_t kb) {
  static constexpr const char* kOption[] = {"--data-raw", "--data-raw", "--data-binary", "-F"};
  static constexpr const char* kType[] = {"application/json", "application/x-www-form-urlencoded",
                                          "text/plain", "multipart/form-data"};
  return std::string(
             "curl -X POST 'https://api.example.test/v1/items?x=1' \\\n  -H "
             "'Content-Type: ") +
         kType[static_cast<int>(kind)] + "' \\\n  -H 'Authorization: Bearer abc' \\\n  " +
         kOption[static_cast<int>(kind)] + " '" + body_of(kind, kb << 10) + "'";
}

// The commands, made once; with TARMEL_BENCH_DUMP=<dir> each is also written to
// <dir>/curl-<kind>-<kb>.txt for the side-by-side run of curlconverter.
const std::string& command(std::size_t kb, BodyKind kind = BodyKind::json) {
  static std::map<std::pair<int, std::size_t>, std::string> cache;
  std::string& c = cache[{static_cast<int>(kind), kb}];
  if (c.empty()) {
    c = command_for(kind, kb);
    if (const char* dir = std::getenv("TARMEL_BENCH_DUMP")) {
      std::ofstream(std::string(dir) + "/curl-" + kKindNames[static_cast<int>(kind)] + "-" +
                        std::to_string(kb) + ".txt",
                    std::ios::binary)
          << c;
    }
  }
  return c;
}

// The same work where every large buffer starts on fresh pages, as in the server, where the
// allocator gives a large buffer new pages (mmap, or pages given back after the last call):
// before each iteration (untimed) malloc_trim gives every free page back to the system.
template <class Prepare, class Work>
void on_fresh_pages(benchmark::State& state, std::size_t bytes, Prepare prepare, Work work) {
  PeakScope peak;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    auto input = prepare();
    state.ResumeTiming();
    work(std::move(input));
  }
  state.counters["peak_MB"] = peak.megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Arguments: the body kind, the size in kilobytes. The plain benchmarks reuse the memory
// of the iteration before (as a process that parses again and again, the peer's warm heap
// included); the FreshPages ones start each iteration on pages new to the process, as the
// server does for a large request.
template <class Work>
void per_command(benchmark::State& state, bool fresh_pages, Work work) {
  const auto kind = static_cast<BodyKind>(state.range(0));
  const std::string& cmd = command(static_cast<std::size_t>(state.range(1)), kind);
  state.SetLabel(kKindNames[state.range(0)]);
  if (fresh_pages) {
    on_fresh_pages(
        state, cmd.size(), [] { return 0; }, [&](int) { work(cmd); });
    return;
  }
  PeakScope peak;
  for (auto _ : state) work(cmd);
  state.counters["peak_MB"] = peak.megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cmd.size()));
}

void parse(benchmark::State& state, bool fresh_pages) {
  per_command(state, fresh_pages, [&](const std::string& cmd) {
    auto r = tarmel::curl::parse_curl_command(cmd);
    if (!r) state.SkipWithError("the command did not parse");
    benchmark::DoNotOptimize(r);
  });
}
// The floor of any parse: the shell words of the command, and nothing made of them.
void tokenize(benchmark::State& state, bool fresh_pages) {
  per_command(state, fresh_pages, [](const std::string& cmd) {
    auto words = tarmel::curl::tokenize_command(tarmel::curl::prepare_command_text(cmd));
    benchmark::DoNotOptimize(words);
  });
}
void BM_ParseCurlBody(benchmark::State& state) {
  parse(state, false);
}
void BM_ParseCurlBodyFreshPages(benchmark::State& state) {
  parse(state, true);
}
void BM_TokenizeCommand(benchmark::State& state) {
  tokenize(state, false);
}
void BM_TokenizeCommandFreshPages(benchmark::State& state) {
  tokenize(state, true);
}

void BM_ParseCurl(benchmark::State& state) {
  const std::string& cmd = command(static_cast<std::size_t>(state.range(0)));
  PeakScope peak;
  for (auto _ : state) {
    auto r = tarmel::curl::parse_curl_command(cmd);
    benchmark::DoNotOptimize(r);
  }
  state.counters["peak_MB"] = peak.megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cmd.size()));
}

void BM_MemcpyCommand(benchmark::State& state) {
  const std::string& cmd = command(static_cast<std::size_t>(state.range(0)));
  PeakScope peak;
  for (auto _ : state) {
    std::string copy(cmd.size(), '\0');
    std::memcpy(copy.data(), cmd.data(), cmd.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["peak_MB"] = peak.megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cmd.size()));
}

void BM_MemcpyAndJsonParse(benchmark::State& state) {
  const std::string& cmd = command(static_cast<std::size_t>(state.range(0)));
  const std::size_t start = cmd.find("--data-raw '") + 12;
  PeakScope peak;
  for (auto _ : state) {
    std::string copy(cmd.size(), '\0');
    std::memcpy(copy.data(), cmd.data(), cmd.size());
    auto v = tarmel::json::parse_str(std::string_view(copy).substr(start, copy.size() - start - 1));
    benchmark::DoNotOptimize(v);
  }
  state.counters["peak_MB"] = peak.megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cmd.size()));
}

// shlex.split in python3, timed inside the interpreter (start-up and file read left out).
void BM_PythonShlexSplit(benchmark::State& state) {
  const std::string& cmd = command(static_cast<std::size_t>(state.range(0)));
  const std::string path = "/tmp/tarmel-bench-curl-" + std::to_string(state.range(0)) + ".txt";
  std::ofstream(path, std::ios::binary) << cmd;
  const std::string script =
      "python3 -c 'import shlex,sys,time; s=open(sys.argv[1]).read(); t=time.perf_counter(); "
      "shlex.split(s); print(time.perf_counter()-t)' " +
      path;
  for (auto _ : state) {
    FILE* p = popen(script.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("python3 did not start");
      break;
    }
    double seconds = 0;
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (pclose(p) != 0 || seconds < 0) {
      state.SkipWithError("python3 failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::remove(path.c_str());
}

tarmel::ApiRequest snippet_request() {
  tarmel::ApiRequest r;
  r.method = tarmel::HttpMethod::POST;
  r.url = "https://api.example.test/v1/items";
  r.body.body_type = tarmel::BodyType::json;
  r.body.raw = json_document(5 << 20);
  return r;
}

// The route hands the parsed request over to the writer: each iteration moves in a copy made
// outside the timed part.
void snippet(benchmark::State& state, const char* lang) {
  static const tarmel::ApiRequest request = snippet_request();
  PeakScope peak;
  for (auto _ : state) {
    state.PauseTiming();
    tarmel::ApiRequest copy = request;
    state.ResumeTiming();
    auto code = tarmel::codegen::generate_snippet(lang, std::move(copy), nullptr, false);
    benchmark::DoNotOptimize(code);
  }
  state.counters["peak_MB"] = peak.megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.body.raw.size()));
}

void BM_SnippetPython(benchmark::State& state) {
  snippet(state, "python");
}
void BM_SnippetGo(benchmark::State& state) {
  snippet(state, "go");
}
void BM_SnippetCurl(benchmark::State& state) {
  snippet(state, "curl");
}

void BM_MemcpySnippetBody(benchmark::State& state) {
  static const tarmel::ApiRequest request = snippet_request();
  const std::string& body = request.body.raw;
  PeakScope peak;
  for (auto _ : state) {
    std::string copy(body.size(), '\0');
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["peak_MB"] = peak.megabytes();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_MemcpySnippetBodyFreshPages(benchmark::State& state) {
  static const tarmel::ApiRequest request = snippet_request();
  const std::string& body = request.body.raw;
  on_fresh_pages(
      state, body.size(), [] { return 0; },
      [&](int) {
        std::string copy(body.size(), '\0');
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
      });
}
void fresh_snippet(benchmark::State& state, const char* lang) {
  static const tarmel::ApiRequest request = snippet_request();
  on_fresh_pages(
      state, request.body.raw.size(), [] { return request; },
      [&](tarmel::ApiRequest copy) {
        auto code = tarmel::codegen::generate_snippet(lang, std::move(copy), nullptr, false);
        benchmark::DoNotOptimize(code);
      });
}
void BM_SnippetGoFreshPages(benchmark::State& state) {
  fresh_snippet(state, "go");
}
void BM_SnippetCurlFreshPages(benchmark::State& state) {
  fresh_snippet(state, "curl");
}

// Sizes in kilobytes: 1, 5 and 10 MB, and the small commands shlex.split can still take
// (its time grows with the square of the longest word).
#define SIZES Arg(1024)->Arg(5120)->Arg(10240)->Unit(benchmark::kMillisecond)
#define SMALL Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)
#define KINDS_AND_SIZES \
  ArgsProduct({{0, 1, 2, 3}, {1024, 5120, 10240}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_MemcpyCommand)->SIZES;
BENCHMARK(BM_MemcpyAndJsonParse)->SIZES;
BENCHMARK(BM_TokenizeCommand)->KINDS_AND_SIZES;
BENCHMARK(BM_ParseCurlBody)->KINDS_AND_SIZES;
BENCHMARK(BM_TokenizeCommandFreshPages)->KINDS_AND_SIZES;
BENCHMARK(BM_ParseCurlBodyFreshPages)->KINDS_AND_SIZES;
BENCHMARK(BM_ParseCurl)->SMALL;
BENCHMARK(BM_PythonShlexSplit)->SMALL->UseManualTime()->Iterations(1);
BENCHMARK(BM_MemcpySnippetBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnippetPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnippetGo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnippetCurl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySnippetBodyFreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnippetGoFreshPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnippetCurlFreshPages)->Unit(benchmark::kMillisecond);

}  // namespace

// Freed memory stays with the process between iterations (glibc would give large blocks back
// at once and fault them in afresh, which on this kind of machine costs more than the work):
// the plain benchmarks measure the work, the FreshPages ones add the fresh pages on purpose.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
