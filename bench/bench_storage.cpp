// Storage: loading a large data directory, saving a large collection, adding a history
// entry when every entry carries a 1 MB body (the time the store lock is held), and saving
// one request into a model of many collections (the lock, and the whole route's answer); a
// change of a large collection refused and taken back, beside the same change accepted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "json/write.hpp"
#include "model/collection_json.hpp"
#include "model/rows.hpp"
#include "storage/loader.hpp"
#include "storage/record_files.hpp"
#include "storage/store.hpp"
#if __has_include("storage/collection_texts.hpp")
#include "storage/collection_texts.hpp"
#define TARMEL_HAVE_COLLECTION_TEXTS 1
#endif

namespace {

using namespace tarmel;
using namespace tarmel::storage;
namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "tarmel-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    paths = StoragePaths::under(fs::path(tmpl) / "data");
    if (create_data_dirs(paths)) std::abort();
    open_write_order(paths.write_order_file);  // as a start does: its own, not a folder gone
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(paths.data_dir.parent_path(), ec);
  }
  StoragePaths paths;
};

ApiRequest sample_request(int i) {
  ApiRequest r = new_request();
  r.name = "Request " + std::to_string(i);
  r.folder_path = {"Folder " + std::to_string(i % 5)};
  r.method = HttpMethod::POST;
  r.url = "https://api.example.com/v1/items/" + std::to_string(i) + "?expand=true";
  r.params = {KeyValue::make("page", "1"), KeyValue::make("limit", "50")};
  r.headers = {KeyValue::make("Accept", "application/json"),
               KeyValue::make("Authorization", "Bearer {{token}}")};
  r.body.body_type = BodyType::json;
  r.body.raw = "{\n  \"name\": \"item " + std::to_string(i) + "\",\n  \"tags\": [\"a\", \"b\"]\n}";
  ensure_blank_rows(r);
  return r;
}

Collection sample_collection(int requests, int offset) {
  Collection c = Collection::make("Collection " + std::to_string(offset));
  c.folders = {{"Folder 0"}, {"Folder 1"}};
  for (int i = 0; i < requests; ++i) c.requests.push_back(sample_request(offset + i));
  return c;
}

void BM_LoadDataDirectory(benchmark::State& state) {
  ScratchDir dir;
  const int files = 1000;
  const int per_file = 20;
  std::vector<Collection> written;
  for (int f = 0; f < files; ++f) {
    Collection c = sample_collection(per_file, f * per_file);
    if (save_collection(dir.paths.collections_dir, c, written)) std::abort();
    written.push_back(std::move(c));
  }
  for (auto _ : state) {
    StoredModel m = load_app_state(dir.paths);
    if (m.collections.size() != files) state.SkipWithError("files missing");
    benchmark::DoNotOptimize(m);
  }
  state.counters["requests"] = files * per_file;
}
BENCHMARK(BM_LoadDataDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveLargeCollection(benchmark::State& state) {
  ScratchDir dir;
  Collection c = sample_collection(10000, 0);
  for (auto _ : state) {
    if (save_collection(dir.paths.collections_dir, c)) state.SkipWithError("save failed");
  }
  state.counters["requests"] = 10000;
}
BENCHMARK(BM_SaveLargeCollection)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each push rewrites history.json (100 entries of 1 MB) and copies the list out;
// nearly all of it happens under the store lock.
void BM_PushHistoryWithLargeBodies(benchmark::State& state) {
  ScratchDir dir;
  Store store(dir.paths, StoredModel{});
  ApiRequest big = sample_request(0);
  big.body.raw.assign(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 100; ++i) (void)store.push_history_entry(big, nullptr);
  for (auto _ : state) {
    HistoryResult r = store.push_history_entry(big, nullptr);
    if (r.save_error) state.SkipWithError(r.save_error->c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * 100 * (std::int64_t{1} << 20));
}
BENCHMARK(BM_PushHistoryWithLargeBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

// The "collections" part of an answer, as the route writes it from what the store handed out.
[[maybe_unused]] std::size_t answer_bytes(const std::vector<Collection>& list) {
  std::string out;
  json::CompactWriter w(out);
  w.begin_array();
  for (const auto& c : list) write_collection_compact(w, c);
  w.end_array();
  return out.size();
}
#ifdef TARMEL_HAVE_COLLECTION_TEXTS
[[maybe_unused]] std::size_t answer_bytes(const CollectionList& list) {
  std::string out;
  out.reserve(list.text_bytes() + list.size() + 2);
  json::CompactWriter w(out);
  w.begin_array();
  for (std::size_t i = 0; i < list.size(); ++i) w.raw(list.text(i));
  w.end_array();
  return out.size();
}
#endif

// A model of range(0) requests in collections of 100; one request of the first collection
// is saved again and again. range(1) = 1: the answer's collection list is written too, as the
// save-request route does after the lock is released; 0: the store call alone (the lock).
void BM_SaveRequestInLargeModel(benchmark::State& state) {
  ScratchDir dir;
  const int total = static_cast<int>(state.range(0));
  const bool with_answer = state.range(1) != 0;
  constexpr int kPerCollection = 100;
  StoredModel model;
  for (int offset = 0; offset < total; offset += kPerCollection) {
    Collection c = sample_collection(kPerCollection, offset);
    if (save_collection(dir.paths.collections_dir, c, model.collections)) std::abort();
    model.collections.push_back(std::move(c));
  }
  Store store(dir.paths, std::move(model));
  const Uuid target = store.snapshot().collections.front().id;
#ifdef TARMEL_HAVE_COLLECTION_TEXTS
  // The page's bootstrap call writes every collection's text once; saves come after it.
  benchmark::DoNotOptimize(store.collections());
#endif
  ApiRequest request = sample_request(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    request.url = "https://api.example.com/v1/items/0?n=" + std::to_string(bytes);
    auto r = store.save_request(target, std::nullopt, request);
    if (r.save_error) state.SkipWithError(r.save_error->c_str());
    if (with_answer) bytes = answer_bytes(r.collections);
    benchmark::DoNotOptimize(r);
  }
  state.counters["collections"] = total / kPerCollection;
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SaveRequestInLargeModel)
    ->ArgNames({"requests", "answer"})
    ->ArgsProduct({{10000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One collection of range(0) requests; one request is renamed again and again, to a name 100
// bytes longer or back. range(1) = 1: every rename is refused (the files may hold no more than
// the collection's file already does, so the longer name's write fails once its text is made,
// as a full disk fails it; the file still reads back), and the store takes the change back.
// CPU is the process's; bootstrap_wait_ms is how long a call for the collection list (the page's
// bootstrap), made 1 ms into the change, waits for the store.
void BM_RefusedChangeOnLargeCollection(benchmark::State& state) {
  ScratchDir dir;
  const int requests = static_cast<int>(state.range(0));
  const bool refused = state.range(1) != 0;
  StoredModel model;
  Collection c = sample_collection(requests, 0);
  if (save_collection(dir.paths.collections_dir, c)) std::abort();
  const Uuid collection = c.id, request = c.requests[requests / 2].id;
  const fs::path file = dir.paths.collections_dir / (*c.file_stem + ".json");
  model.collections.push_back(std::move(c));
  Store store(dir.paths, std::move(model));
  benchmark::DoNotOptimize(store.collections());
  const std::string short_name = "renamed", long_name = short_name + std::string(100, 'x');
  if (refused) set_max_data_file_bytes(fs::file_size(file) + 50);
  double waited_ms = 0;
  bool longer = true;
  for (auto _ : state) {
    std::promise<void> began;
    std::thread bootstrap([&, started = began.get_future()]() mutable {
      started.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(store.collections());
      waited_ms +=
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    });
    began.set_value();
    auto r = store.rename_request(collection, request, longer ? long_name : short_name);
    bootstrap.join();
    if (r.save_error.has_value() != refused) state.SkipWithError("unexpected save outcome");
    if (!refused) longer = !longer;
    benchmark::DoNotOptimize(r);
  }
  set_max_data_file_bytes(kMaxDataFileBytes);
  state.counters["bootstrap_wait_ms"] = waited_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefusedChangeOnLargeCollection)
    ->ArgNames({"requests", "refused"})
    ->ArgsProduct({{10000, 50000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
