// A process that keeps saving is killed at random moments; whatever it leaves
// behind must load: no torn file, no record with two files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "data_dir.hpp"
#include "storage/detail/forms.hpp"
#include "storage/file_names.hpp"

namespace tarmel::storage {
namespace {

using testing::DataDir;
using testing::names_in;
using testing::slurp;

// Runs `work` (which never returns) in a child process and kills it after `delay`.
template <class Work>
void kill_after(std::chrono::microseconds delay, Work work) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) work();
  std::this_thread::sleep_for(delay);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;
}

[[noreturn]] void save_forever(const StoragePaths& paths) {
  Store store(paths, load_app_state(paths));
  const StoredModel start = store.snapshot();
  const Uuid first = start.collections.at(0).id;
  Environment env = start.environments.at(0);
  ApiRequest req = testing::named_request("Body");
  for (unsigned i = 0;; ++i) {
    (void)store.rename_collection(first, "Name " + std::to_string(i % 5));
    req.body.raw.assign(20000 + i % 7 * 1000, static_cast<char>('a' + i % 26));
    (void)store.save_request(first, std::nullopt, req);
    (void)store.upsert_env_vars({ExtractorMatch{"counter", std::to_string(i), i % 2 == 0}});
    env.name = "Env " + std::to_string(i % 3);
    (void)store.save_environment(env);
    (void)store.push_history_entry(req, nullptr);
    (void)store.save_workspace_tabs({SavedWorkspaceTab{req, first, i % 2 == 0, "body", "body"}}, i);
    auto copy = store.duplicate_collection(first);
    if (copy.value) (void)store.delete_collection(*copy.value);
  }
}

// Every record file parses and no id has two files; the other files parse too.
void expect_everything_loads(const StoragePaths& paths, int round) {
  std::set<Uuid> ids;
  for (const RecordFile& f : list_record_files(paths.collections_dir)) {
    auto c = detail::read_collection(slurp(paths.collections_dir / f.name));
    ASSERT_TRUE(c) << "round " << round << ": torn " << f.name;
    EXPECT_TRUE(ids.insert(c->id).second) << "round " << round << ": twin " << f.name;
  }
  for (const RecordFile& f : list_record_files(paths.environments_dir)) {
    auto e = detail::read_environment(slurp(paths.environments_dir / f.name));
    ASSERT_TRUE(e) << "round " << round << ": torn " << f.name;
    EXPECT_TRUE(ids.insert(e->id).second) << "round " << round << ": twin " << f.name;
  }
  if (std::filesystem::exists(paths.history_file)) {
    EXPECT_TRUE(detail::read_history(slurp(paths.history_file))) << "round " << round;
  }
  if (std::filesystem::exists(paths.workspace_file)) {
    EXPECT_TRUE(detail::read_workspace(slurp(paths.workspace_file))) << "round " << round;
  }
  for (const auto& n : names_in(paths.data_dir))
    EXPECT_EQ(n.find(".unreadable-"), std::string::npos) << "round " << round << ": " << n;
}

TEST(CrashSafety, FilesLeftByAKilledWriterAllLoad) {
  DataDir d;
  (void)d.load();  // the seed: one collection, two environments
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    kill_after(std::chrono::microseconds(5000 + delay_us(rng)), [&] { save_forever(d.paths); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    expect_everything_loads(d.paths, round);
    if (::testing::Test::HasFailure()) break;
  }
  // A copy may survive a kill between its save and its removal; every file loads.
  StoredModel m = load_app_state(d.paths);
  EXPECT_EQ(m.collections.size(), list_record_files(d.paths.collections_dir).size());
  EXPECT_GE(m.collections.size(), 1u);
  EXPECT_EQ(m.environments.size(), 2u);  // the seeded two; the active one takes the values
}

// ---- moves between collections ----

constexpr int kMovedRequests = 60;

// Three collections sharing the requests, a third of them in folder "F" or "F / G".
std::set<Uuid> seed_for_moves(const StoragePaths& paths) {
  Store store(paths, StoredModel{});
  std::set<Uuid> ids;
  std::vector<Uuid> cols;
  for (const char* name : {"A", "B", "C"}) cols.push_back(store.create_collection(name).value);
  for (int i = 0; i < kMovedRequests; ++i) {
    FolderPath folder = i % 3 == 0   ? FolderPath{"F"}
                        : i % 3 == 1 ? FolderPath{"F", "G"}
                                     : FolderPath{};
    ApiRequest r = testing::named_request("r" + std::to_string(i), folder);
    r.body.raw.assign(4000, 'x');
    ids.insert(r.id);
    (void)store.save_request(cols[static_cast<std::size_t>(i) % 3], std::nullopt, r);
  }
  return ids;
}

// Moves requests and folders from one collection to another for ever.
[[noreturn]] void move_forever(const StoragePaths& paths, unsigned seed) {
  Store store(paths, load_app_state(paths));
  std::mt19937 rng(seed);
  for (;;) {
    const StoredModel m = store.snapshot();
    const auto& cols = m.collections;
    const std::size_t from_at = rng() % cols.size();
    const Collection& from = cols[from_at];
    const Collection& to = cols[(from_at + 1 + rng() % (cols.size() - 1)) % cols.size()];
    if (rng() % 4 == 0) {
      (void)store.move_item(
          MoveCollectionItemRpc{"folder", from.id, std::nullopt, {"F"}, to.id, {}, std::nullopt});
    } else if (!from.requests.empty()) {
      const ApiRequest& r = from.requests[rng() % from.requests.size()];
      FolderPath folder = rng() % 2 ? FolderPath{"F"} : FolderPath{};
      (void)store.move_item(
          MoveCollectionItemRpc{"request", from.id, r.id, {}, to.id, folder, std::nullopt});
    }
  }
}

// A process moving requests between collections is killed at random moments: after each
// kill every request is still there, exactly once.
TEST(CrashSafety, MovesBetweenCollectionsLoseNoRequest) {
  DataDir d;
  std::set<Uuid> alive = seed_for_moves(d.paths);
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  constexpr int kKills = 100;
  int losses = 0;
  int rounds_with_loss = 0;
  for (int round = 0; round < kKills; ++round) {
    kill_after(std::chrono::microseconds(3000 + delay_us(rng)),
               [&] { move_forever(d.paths, static_cast<unsigned>(round)); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    expect_everything_loads(d.paths, round);
    ::testing::internal::CaptureStderr();
    StoredModel m = load_app_state(d.paths);
    (void)::testing::internal::GetCapturedStderr();
    std::multiset<Uuid> held;
    for (const Collection& c : m.collections)
      for (const ApiRequest& r : c.requests) held.insert(r.id);
    int lost = 0;  // by this kill
    for (auto id = alive.begin(); id != alive.end();) {
      EXPECT_LE(held.count(*id), 1u) << "round " << round << ": twice in memory";
      if (held.count(*id) == 0) {
        ++lost;
        id = alive.erase(id);
      } else {
        ++id;
      }
    }
    losses += lost;
    rounds_with_loss += lost > 0;
  }
  std::printf("%d kills while moving between collections: %d requests lost in %d kills\n", kKills,
              losses, rounds_with_loss);
  EXPECT_EQ(losses, 0);
}

// ---- the first-run seed ----

// Seeds one fresh data folder after another for ever: root/0, root/1, ...
[[noreturn]] void seed_forever(const std::filesystem::path& root) {
  for (int n = 0;; ++n) {
    const StoragePaths paths = StoragePaths::under(root / std::to_string(n));
    (void)create_data_dirs(paths);
    (void)load_app_state(paths);
  }
}

// A start killed while it writes the seed: the next start has the whole seed, once.
TEST(CrashSafety, TheSeedIsAllOrNothing) {
  DataDir d;
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  constexpr int kKills = 40;
  for (int round = 0; round < kKills; ++round) {
    const std::filesystem::path root = d.paths.data_dir / ("round" + std::to_string(round));
    std::filesystem::create_directories(root);
    kill_after(std::chrono::microseconds(1000 + delay_us(rng)), [&] { seed_forever(root); });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    int last = -1;
    while (std::filesystem::exists(root / std::to_string(last + 1))) ++last;
    if (last < 0) continue;  // killed before its first folder
    const StoragePaths paths = StoragePaths::under(root / std::to_string(last));
    ASSERT_FALSE(create_data_dirs(paths));
    StoredModel m = load_app_state(paths);
    ASSERT_EQ(m.collections.size(), 1u) << "round " << round;
    EXPECT_EQ(m.collections[0].name, "Quick Start Examples");
    EXPECT_EQ(m.collections[0].requests.size(), 2u) << "round " << round;
    ASSERT_EQ(m.environments.size(), 2u) << "round " << round;
    EXPECT_EQ(m.environments[0].name, "Demo Public API");
    EXPECT_EQ(m.environments[1].name, "Localhost Dev");
    EXPECT_EQ(m.workspace.active_env_id, m.environments[0].id) << "round " << round;
    EXPECT_EQ(list_record_files(paths.collections_dir).size(), 1u) << "round " << round;
    EXPECT_EQ(list_record_files(paths.environments_dir).size(), 2u) << "round " << round;
    EXPECT_EQ(testing::names_in(paths.data_dir),
              (std::vector<std::string>{"collections", "environments", "workspace.json"}))
        << "round " << round;
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarmel::storage
