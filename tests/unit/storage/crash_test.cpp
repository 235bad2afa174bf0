// A process that keeps saving is killed at random moments; whatever it leaves
// behind must load: no torn file, no record with two files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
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

// Kills aimed inside changes, per test: about a third of them fall between the two writes of a
// move. Fewer under the address sanitizer, where every change takes many times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kAimedKills = 30;
#else
constexpr int kAimedKills = 60;
#endif

// Writes `line` and a line feed to a pipe in one write, which keeps it whole.
void write_line(int fd, std::string line) {
  line += '\n';
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
}

// Two different collections of the model, picked at random: a source and a target.
std::pair<const Collection&, const Collection&> pick_two(const StoredModel& m, std::mt19937& rng) {
  const auto& cols = m.collections;
  const std::size_t from = rng() % cols.size();
  return {cols[from], cols[(from + 1 + rng() % (cols.size() - 1)) % cols.size()]};
}

// Moves requests and folders from one collection to another for ever. Around each move it
// writes a line to `report_fd`: "S" (started) or "E" (ended), the id of a request the move
// takes (nil when there is none) and a line feed, in one write each.
constexpr std::size_t kReportLine = 38;
[[noreturn]] void move_forever(const StoragePaths& paths, unsigned seed, int report_fd) {
  Store store(paths, load_app_state(paths));
  std::mt19937 rng(seed);
  auto report = [&](char what, const Uuid& id) { write_line(report_fd, what + id.to_string()); };
  for (;;) {
    const StoredModel m = store.snapshot();
    const auto [from, to] = pick_two(m, rng);
    Uuid moved;
    MoveCollectionItemRpc move{"folder", from.id, std::nullopt, {"F"}, to.id, {}, std::nullopt};
    if (rng() % 4 == 0) {
      for (const ApiRequest& r : from.requests)
        if (path_starts_with(split_folder_path(r), FolderPath{"F"})) {
          moved = r.id;
          break;
        }
    } else if (!from.requests.empty()) {
      moved = from.requests[rng() % from.requests.size()].id;
      FolderPath folder = rng() % 2 ? FolderPath{"F"} : FolderPath{};
      move = MoveCollectionItemRpc{"request", from.id, moved, {}, to.id, folder, std::nullopt};
    } else {
      continue;
    }
    report('S', moved);
    (void)store.move_item(move);
    report('E', moved);
  }
}

// Runs `work(report_fd)` in a child process. The work never returns and writes a line of
// `line_size` bytes to report_fd before ("S...") and after ("E...") each change, in one write.
// Once a few changes have shown how long one takes, the child is killed at a random moment
// within the next one. Gives the last whole line it wrote.
template <class Work>
std::string kill_during_a_change(std::size_t line_size, std::mt19937& rng, Work work) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    work(fds[1]);
  }
  ::close(fds[1]);
  using Clock = std::chrono::steady_clock;
  Clock::duration took{};
  Clock::time_point started;
  int changes = 0;
  std::string line(line_size, '\0');
  for (;;) {
    std::size_t have = 0;
    for (ssize_t n;
         have < line_size && (n = ::read(fds[0], line.data() + have, line_size - have)) > 0;)
      have += static_cast<std::size_t>(n);
    if (have < line_size) break;  // the child ended on its own: caught below
    if (line[0] == 'E') {
      took += Clock::now() - started;
      ++changes;
      continue;
    }
    started = Clock::now();
    if (changes < 2) continue;
    const auto mean = std::chrono::duration_cast<std::chrono::microseconds>(took / changes);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, mean.count())(rng)));
    break;
  }
  EXPECT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;
  // The child may have gone on to further changes before the kill: their lines are read too.
  std::string rest;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    rest.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (rest.size() >= line_size)
    line = rest.substr((rest.size() / line_size - 1) * line_size, line_size);
  return line;
}

// The id in a report line at `at`, or none (nil or torn).
std::optional<Uuid> id_in(const std::string& line, std::size_t at) {
  if (line.size() < at + 36) return std::nullopt;
  auto id = Uuid::parse(std::string_view(line).substr(at, 36));
  if (!id || id->is_nil()) return std::nullopt;
  return *id;
}

// The request ids that more than one collection file holds.
std::set<Uuid> requests_in_two_files(const StoragePaths& paths) {
  std::multiset<Uuid> held;
  for (const RecordFile& f : list_record_files(paths.collections_dir))
    if (auto c = detail::read_collection(slurp(paths.collections_dir / f.name)))
      for (const ApiRequest& r : c->requests) held.insert(r.id);
  std::set<Uuid> twice;
  for (const Uuid& id : held)
    if (held.count(id) > 1) twice.insert(id);
  return twice;
}

// Loads the data folder as a start does; gives the store and what the start said on stderr.
std::pair<std::unique_ptr<Store>, std::string> restart(const StoragePaths& paths) {
  ::testing::internal::CaptureStderr();
  auto store = std::make_unique<Store>(paths, load_app_state(paths));
  return {std::move(store), ::testing::internal::GetCapturedStderr()};
}

const Collection* holder_of(const StoredModel& m, const Uuid& request) {
  for (const Collection& c : m.collections)
    for (const ApiRequest& r : c.requests)
      if (r.id == request) return &c;
  return nullptr;
}

// A process moving requests between collections is killed part way through a move. After each kill
// every request is still there, exactly once, and in one file once the start has run; the
// request last moved is then deleted, and after one more start it is gone (a copy that the kill
// left in a second file does not come back).
TEST(CrashSafety, MovesBetweenCollectionsLoseNoRequestAndADeleteAfterwardsHolds) {
  DataDir d;
  std::set<Uuid> alive = seed_for_moves(d.paths);
  std::mt19937 rng(777);
  constexpr int kKills = kAimedKills;
  int losses = 0;
  int rounds_with_loss = 0;
  int rounds_in_two_files = 0;
  for (int round = 0; round < kKills; ++round) {
    const std::optional<Uuid> moved =
        id_in(kill_during_a_change(
                  kReportLine, rng,
                  [&](int fd) { move_forever(d.paths, static_cast<unsigned>(round), fd); }),
              1);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    expect_everything_loads(d.paths, round);
    const bool in_two_files = !requests_in_two_files(d.paths).empty();
    rounds_in_two_files += in_two_files;

    auto [store, said] = restart(d.paths);
    EXPECT_EQ(in_two_files, said.find("tarmel: repaired collections/") != std::string::npos)
        << "round " << round << ": " << said;
    EXPECT_EQ(requests_in_two_files(d.paths), std::set<Uuid>{}) << "round " << round;
    for (const auto& name : names_in(d.paths.collections_dir))
      EXPECT_NE(name.rfind(kTempPrefix, 0), 0u) << "round " << round << ": left " << name;
    StoredModel m = store->snapshot();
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

    // The moved request is deleted where the start put it (and a new one takes its place).
    const Collection* holder = moved ? holder_of(m, *moved) : nullptr;
    if (!holder) continue;
    (void)store->delete_request(holder->id, *moved);
    alive.erase(*moved);
    ApiRequest fresh = testing::named_request("n" + std::to_string(round), {"F"});
    fresh.body.raw.assign(4000, 'y');
    alive.insert(fresh.id);
    (void)store->save_request(holder->id, std::nullopt, fresh);
    store.reset();
    auto [again, said_again] = restart(d.paths);
    EXPECT_EQ(said_again, "") << "round " << round;
    EXPECT_EQ(holder_of(again->snapshot(), *moved), nullptr)
        << "round " << round << ": a deleted request came back"
        << (in_two_files ? " (the kill had left it in two files)" : "");
  }
  std::printf(
      "%d kills while moving between collections: %d left a request in two files; "
      "%d requests lost in %d kills\n",
      kKills, rounds_in_two_files, losses, rounds_with_loss);
  EXPECT_EQ(losses, 0);
  EXPECT_GT(rounds_in_two_files, 0) << "no kill fell between the two writes of a move";
}

// ---- random changes of requests ----

// "S" or "E", the change's letter, the source and target collections and the request, "\n".
constexpr std::size_t kChangeLine = 2 + 3 * 36 + 1;

// Where each request is, as the last answer had it: request id -> collection id.
using Placement = std::map<Uuid, Uuid>;

std::string placement_text(const StoredModel& m) {
  std::string out;
  for (const Collection& c : m.collections)
    for (const ApiRequest& r : c.requests) out += r.id.to_string() + c.id.to_string() + "\n";
  return out;
}

Placement read_placement(const std::string& text) {
  Placement out;
  for (std::size_t at = 0; at + 73 <= text.size(); at += 73)
    out[Uuid::parse(text.substr(at, 36)).value()] = Uuid::parse(text.substr(at + 36, 36)).value();
  return out;
}

// Moves, duplicates, deletes and renames requests for ever. After each change, the placement
// its answer shows is written to `answered` (atomically), before the "E" line.
[[noreturn]] void change_forever(const StoragePaths& paths, unsigned seed, int report_fd,
                                 const std::filesystem::path& answered) {
  Store store(paths, load_app_state(paths));
  std::mt19937 rng(seed);
  auto report = [&](char what, char change, const Uuid& from, const Uuid& to, const Uuid& req) {
    write_line(report_fd,
               std::string{what, change} + from.to_string() + to.to_string() + req.to_string());
  };
  // Replaced by a rename, so the reader never meets half a file; no fsync is needed, since
  // what a killed process wrote is not lost.
  const std::filesystem::path next = answered.string() + ".next";
  auto write_answered = [&] {
    testing::spit(next, placement_text(store.snapshot()));
    std::filesystem::rename(next, answered);
  };
  write_answered();
  for (;;) {
    const StoredModel m = store.snapshot();
    const auto [from, to] = pick_two(m, rng);
    if (from.requests.empty()) continue;
    const Uuid req = from.requests[rng() % from.requests.size()].id;
    const char change = "mfdxr"[rng() % 5];
    report('S', change, from.id, to.id, req);
    StoredModel after;
    switch (change) {
      case 'm':
        (void)store.move_item(
            MoveCollectionItemRpc{"request", from.id, req, {}, to.id, {"F"}, std::nullopt});
        break;
      case 'f':
        (void)store.move_item(
            MoveCollectionItemRpc{"folder", from.id, std::nullopt, {"F"}, to.id, {}, std::nullopt});
        break;
      case 'd':
        (void)store.duplicate_request(from.id, req);
        break;
      case 'x':
        (void)store.delete_request(from.id, req);
        break;
      default:
        (void)store.rename_request(from.id, req, "renamed");
        break;
    }
    write_answered();
    report('E', change, from.id, to.id, req);
  }
}

// A process changing requests is killed part way through a change, again and again. After
// each start the requests are where the last answer put them, except for what the change cut
// short may have done: a request is never lost, never comes back, and never turns up where
// no answer and no change put it.
TEST(CrashSafety, AfterAKillEveryRequestIsWhereTheLastAnswerOrTheChangeInFlightPutIt) {
  DataDir d;
  (void)seed_for_moves(d.paths);
  const std::filesystem::path answered = d.tmp.path() / "answered";
  std::mt19937 rng(4711);
  constexpr int kKills = kAimedKills;
  int faults = 0;
  for (int round = 0; round < kKills; ++round) {
    const std::string line = kill_during_a_change(kChangeLine, rng, [&](int fd) {
      change_forever(d.paths, static_cast<unsigned>(round), fd, answered);
    });
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const Placement last = read_placement(slurp(answered));
    const char change = line[1];
    const std::optional<Uuid> from = id_in(line, 2), to = id_in(line, 38), req = id_in(line, 74);
    auto [store, said] = restart(d.paths);
    const StoredModel m = store->snapshot();
    std::map<Uuid, int> seen;
    for (const Collection& c : m.collections)
      for (const ApiRequest& r : c.requests) {
        ++seen[r.id];
        auto was = last.find(r.id);
        bool fits = false;
        if (was != last.end()) {
          fits = was->second == c.id || (change == 'm' && r.id == req && c.id == to) ||
                 (change == 'f' && was->second == from && c.id == to);
        } else {
          fits = change == 'd' && c.id == from;  // the copy being made
        }
        EXPECT_TRUE(fits) << "round " << round << ": request " << r.id.to_string() << " (" << r.name
                          << ") turned up in " << c.name << "; change " << change;
        faults += !fits;
      }
    for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << "round " << round;
    for (const auto& [id, col] : last)
      if (!seen.contains(id)) {
        EXPECT_TRUE(change == 'x' && id == req) << "round " << round << ": lost " << id.to_string();
      }
    if (faults > 3) break;
  }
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
              (std::vector<std::string>{"collections", "environments", "workspace.json",
                                        "write_order.json"}))
        << "round " << round;
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tarmel::storage
