// Collection export and import at scale: N requests in N/10 nested folders, exported in both
// formats and read back. With TARMEL_BENCH_DUMP=<dir> the exports are also written there
// (postman-<N>.json, native-<N>.json) for the side-by-side run of the npm SDK
// (bench/transfer/sdk_bench.js).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "exporter/collection_export.hpp"
#include "importer/collection_import.hpp"
#include "model/rows.hpp"

using namespace tarmel;

namespace {

// N requests, ten per leaf folder, leaf folders ten to a parent folder.
Collection make_collection(int n) {
  // Requests go in index order, so the ten requests of a leaf folder follow one another.
  Collection c = Collection::make("Bench Collection");
  c.description = "generated";
  for (int i = 0; i < n; ++i) {
    // For i = 1234: leaf 123, so the path is {"Area 12", "Group 123"}; one area holds leaves 120
    // to 129.
    const int leaf = i / 10;
    ApiRequest r = new_request();
    r.name = "Request " + std::to_string(i);
    r.folder_path = {"Area " + std::to_string(leaf / 10), "Group " + std::to_string(leaf)};
    r.method = i % 3 == 0 ? HttpMethod::POST : HttpMethod::GET;
    r.url = "https://api.example.test/v1/items/" + std::to_string(i);
    r.params = {KeyValue::make("page", std::to_string(i % 7)), KeyValue::make("q", "{{query}}")};
    r.headers = {KeyValue::make("Accept", "application/json"),
                 KeyValue::make("X-Trace", "trace-" + std::to_string(i))};
    r.auth = AuthConfig::Bearer{"{{token}}"};
    if (i % 3 == 0) {
      r.body.body_type = BodyType::json;
      r.body.raw = R"({"name":"item )" + std::to_string(i) + R"(","count":3,"tags":["a","b"]})";
    }
    // Runs after every row list is filled, so it sees the final rows.
    ensure_blank_rows(r);
    // A leaf path is listed once, by the first request of its leaf (i % 10 == 0). Parent "Area"
    // paths never get their own entry. The linear search over folders makes building quadratic in
    // N/10.
    if (std::find(c.folders.begin(), c.folders.end(), r.folder_path) == c.folders.end()) {
      if (i % 10 == 0) c.folders.push_back(r.folder_path);
    }
    c.requests.push_back(std::move(r));
  }
  return c;
}

// Each collection is built once per process and size, outside any timed loop. The returned
// reference stays valid because inserting into a std::map moves no existing element.
const Collection& collection(int n) {
  static std::map<int, Collection> made;
  auto it = made.find(n);
  if (it == made.end()) {
    it = made.emplace(n, make_collection(n)).first;
    // The dump runs only when a size is first built, so each file is written once per run.
    if (const char* dir = std::getenv("TARMEL_BENCH_DUMP")) {
      std::ofstream(std::string(dir) + "/postman-" + std::to_string(n) + ".json")
          << exporter::export_postman_collection(it->second);
      std::ofstream(std::string(dir) + "/native-" + std::to_string(n) + ".json")
          << exporter::export_native_collection(it->second);
    }
  }
  return it->second;
}

void BM_ExportPostman(benchmark::State& state) {
  const Collection& c = collection(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = exporter::export_postman_collection(c);
    // Every iteration exports the same collection, so the size of the last one stands for all.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Throughput is the exported text size times the number of iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_ExportNative(benchmark::State& state) {
  const Collection& c = collection(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = exporter::export_native_collection(c);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void import_bench(benchmark::State& state, const std::string& text) {
  std::size_t count = 0;
  for (auto _ : state) {
    auto c = importer::import_collection(text);
    if (!c) {
      // Stops the benchmark at the first failed import, before any counter is set.
      state.SkipWithError(c.error().c_str());
      return;
    }
    count = c->requests.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["requests"] = static_cast<double>(count);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}

void BM_ImportPostman(benchmark::State& state) {
  // The text is exported before import_bench starts, so only the import is timed.
  import_bench(state,
               exporter::export_postman_collection(collection(static_cast<int>(state.range(0)))));
}

void BM_ImportNative(benchmark::State& state) {
  import_bench(state,
               exporter::export_native_collection(collection(static_cast<int>(state.range(0)))));
}

}  // namespace

// Each argument is N: 500, 5000 and 50000 requests, that is 50, 500 and 5000 leaf folders.
BENCHMARK(BM_ExportPostman)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportNative)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPostman)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportNative)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
