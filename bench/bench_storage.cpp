// Storage: loading a large data directory, saving a large collection, adding a history
// entry when every entry carries a 1 MB body (the time the store lock is held), and saving
// one request into a model of many collections (the lock, and the whole route's answer).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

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

}  // namespace

BENCHMARK_MAIN();
