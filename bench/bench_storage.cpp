// Storage: loading a large data directory, saving a large collection, and adding a
// history entry when every entry carries a 1 MB body (the time the store lock is held).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "model/rows.hpp"
#include "storage/loader.hpp"
#include "storage/record_files.hpp"
#include "storage/store.hpp"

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

}  // namespace

BENCHMARK_MAIN();
