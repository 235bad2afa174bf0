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
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(d.paths);
    std::this_thread::sleep_for(std::chrono::microseconds(5000 + delay_us(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;
    expect_everything_loads(d.paths, round);
    if (::testing::Test::HasFailure()) break;
  }
  // A copy may survive a kill between its save and its removal; every file loads.
  StoredModel m = load_app_state(d.paths);
  EXPECT_EQ(m.collections.size(), list_record_files(d.paths.collections_dir).size());
  EXPECT_GE(m.collections.size(), 1u);
  EXPECT_EQ(m.environments.size(), 2u);  // the seeded two; the active one takes the values
}

}  // namespace
}  // namespace tarmel::storage
