#include "storage/record_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "data_dir.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"

namespace tarmel::storage {
namespace {

using testing::DataDir;
using testing::slurp;
using testing::uuid;

// Lowers the file size limit for one scope, so that writing a larger file fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(RecordFiles, RenameWritesTheNewFileBeforeRemovingTheOldOne) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  const Uuid id = store.create_collection("My API").value;
  auto stem_of = [&] {
    return store.with_model([&](StoredModel& m) { return *m.collections.at(0).file_stem; });
  };
  const std::string first = stem_of();
  EXPECT_EQ(first, "my-api-" + id.to_string().substr(0, 8));
  struct stat st {};
  ASSERT_EQ(::stat((d.paths.collections_dir / (first + ".json")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Same stem: overwritten in place, nothing removed.
  EXPECT_FALSE(store.rename_collection(id, "MY  API!").save_error);
  EXPECT_EQ(d.collection_files(), std::vector<std::string>{first + ".json"});

  // The new content cannot be written: the record keeps exactly one file, which
  // still holds the last content written, and the error names the new file.
  const std::string old_bytes = d.collection_file(store.snapshot().collections[0]);
  store.with_model([](StoredModel& m) { m.collections[0].description = std::string(20000, 'd'); });
  SaveError err;
  {
    FileSizeLimit limit(4096);
    err = store.rename_collection(id, "Renamed").save_error;
  }
  ASSERT_TRUE(err);
  const std::string renamed = "renamed-" + first.substr(7);
  EXPECT_EQ(*err, "Lỗi ghi file " + (d.paths.collections_dir / (renamed + ".json")).string() +
                      ": File too large");
  EXPECT_EQ(d.collection_files(), std::vector<std::string>{renamed + ".json"});
  EXPECT_EQ(slurp(d.paths.collections_dir / (renamed + ".json")), old_bytes);
  EXPECT_EQ(stem_of(), renamed);

  // The next save completes the rename.
  auto ok = store.rename_collection(id, "Renamed");
  EXPECT_FALSE(ok.save_error);
  EXPECT_EQ(d.collection_files(), std::vector<std::string>{renamed + ".json"});
  EXPECT_EQ(detail::read_collection(slurp(d.paths.collections_dir / (renamed + ".json")))->name,
            "Renamed");
  EXPECT_EQ(ok.collections.records().at(0).name, "Renamed");
}

TEST(RecordFiles, AStemHeldByAnotherRecordGetsTheLongStem) {
  DataDir d;
  Collection a = Collection::make("Same");
  Collection b = Collection::make("same!");
  a.id = uuid("3f2b9c1e000040008000000000000001");
  b.id = uuid("3f2b9c1e000040008000000000000002");
  std::vector<Collection> list{a, b};
  ASSERT_FALSE(save_collection(d.paths.collections_dir, list[0], list));
  ASSERT_FALSE(save_collection(d.paths.collections_dir, list[1], list));
  EXPECT_EQ(*list[0].file_stem, "same-3f2b9c1e");
  EXPECT_EQ(*list[1].file_stem, "same-3f2b9c1e000040008000000000000002");
  // Saving again keeps each on its own file.
  ASSERT_FALSE(save_collection(d.paths.collections_dir, list[1], list));
  ASSERT_FALSE(save_collection(d.paths.collections_dir, list[0], list));
  EXPECT_EQ(d.collection_files(),
            (std::vector<std::string>{"same-3f2b9c1e.json",
                                      "same-3f2b9c1e000040008000000000000002.json"}));
  // A file of that stem on disk that no loaded record holds (a damaged file) is kept too.
  Collection c = Collection::make("Other");
  c.id = uuid("abcdef01000040008000000000000003");
  testing::spit(d.paths.collections_dir / "other-abcdef01.json", "damaged");
  ASSERT_FALSE(save_collection(d.paths.collections_dir, c, list));
  EXPECT_EQ(*c.file_stem, "other-abcdef01000040008000000000000003");
  EXPECT_EQ(slurp(d.paths.collections_dir / "other-abcdef01.json"), "damaged");

  // Deleting a record that was never written removes nothing, even when another
  // record's file carries the stem its name and id would give.
  Collection never = Collection::make("Same");
  never.id = uuid("3f2b9c1e000040008000000000000009");
  EXPECT_FALSE(delete_collection_file(d.paths.collections_dir, never));
  EXPECT_TRUE(std::filesystem::exists(d.paths.collections_dir / "same-3f2b9c1e.json"));
  EXPECT_FALSE(delete_collection_file(d.paths.collections_dir, list[0]));
  EXPECT_FALSE(std::filesystem::exists(d.paths.collections_dir / "same-3f2b9c1e.json"));
  EXPECT_FALSE(delete_collection_file(d.paths.collections_dir, list[0]));  // already gone
}

TEST(RecordFiles, FilesHoldTheStoredFormAndMatchPythonsLayout) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  const Uuid cid = store.create_collection("Ünïcode \"quoted\" \x01 tab\t").value;
  ApiRequest r = testing::named_request("r\n\u2028 ✓", {"Folder", "Sub"});
  r.headers = {KeyValue::make("", ""), KeyValue::make("X", "1"), KeyValue::make(" ", "")};
  ensure_blank_rows(r);
  (void)store.save_request(cid, std::nullopt, r);
  (void)store.create_folder(cid, {"Empty"});
  (void)store.upsert_env_vars({ExtractorMatch{"token", "s3cret", true}});
  (void)store.push_history_entry(r, nullptr);
  ResponseRecord resp;
  resp.status = 201;
  resp.duration_ms = 12;
  resp.size_bytes = 3;
  auto pushed = store.push_history_entry(r, &resp);
  EXPECT_FALSE(pushed.save_error);
  EXPECT_FALSE(store.save_workspace_tabs({SavedWorkspaceTab{r, cid, true, "headers", "body"}}, 7));

  // Memory keeps the editing form: one blank row at the end of each list.
  const StoredModel m = store.snapshot();
  ASSERT_EQ(m.collections.at(0).requests.size(), 1u);
  EXPECT_EQ(m.collections[0].requests[0].headers.size(), 2u);  // X, blank
  EXPECT_TRUE(is_blank_row(m.history[0].request.headers.back()));
  EXPECT_TRUE(is_blank_row(m.environments[0].variables.back()));
  EXPECT_EQ(*m.history[0].status, 201);
  EXPECT_FALSE(m.history[1].status);

  // Files hold no blank rows.
  const std::string col = d.collection_file(m.collections[0]);
  auto read_back = detail::read_collection(col);
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->requests.at(0).headers, std::vector<KeyValue>{KeyValue::make("X", "1")});
  EXPECT_TRUE(read_back->requests[0].params.empty());
  auto env = detail::read_environment(
      slurp(d.paths.environments_dir / (*m.environments[0].file_stem + ".json")));
  ASSERT_TRUE(env);
  EXPECT_EQ(env->variables.size(), 1u);
  auto hist = detail::read_history(slurp(d.paths.history_file));
  ASSERT_TRUE(hist);
  EXPECT_EQ(hist->size(), 2u);
  EXPECT_TRUE(hist->at(0).request.params.empty());
  EXPECT_EQ(slurp(d.paths.workspace_file).substr(0, 2), "{\n");

  auto bad = testing::files_differing_from_python(d.paths.data_dir);
  if (bad == std::vector<std::string>{"skip"}) GTEST_SKIP() << "python3 not available";
  EXPECT_TRUE(bad.empty()) << bad.front();
}

// A record file ends with its write order number, which the record's reader skips; the number
// is read back only from the object's last member, and only when this program could have
// given it (a larger one is made by hand and would leave the order no room).
TEST(RecordFiles, TheWriteOrderNumberIsTheFilesLastMember) {
  Collection c = Collection::make("C");
  const std::string text = detail::collection_file_text(c, 42);
  const std::string tail = ",\n  \"write_seq\": 42\n}\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  ASSERT_TRUE(detail::read_collection(text));
  EXPECT_EQ(*detail::read_collection(text), c);
  EXPECT_EQ(detail::write_seq_of(text), 42u);
  EXPECT_EQ(detail::write_seq_of(detail::environment_file_text(Environment::make("E"), 7)), 7u);
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"id":"x","write_seq":9223372036854775807} )", kMaxWriteSeq},
      {R"({"id":"x","write_seq":9223372036854775808})", std::nullopt},
      {R"({"id":"x","write_seq":18446744073709551615})", std::nullopt},
      {R"({"id":"x","write_seq":18446744073709551616})", std::nullopt},
      {R"({"id":"x","write_seq":007})", std::nullopt},
      {R"({"id":"x","write_seq":-7})", std::nullopt},
      {R"({"id":"x","write_seq":7.5})", std::nullopt},
      {R"({"write_seq":7,"id":"x"})", std::nullopt},
      {R"({"id":"x","a":{"write_seq":7}})", std::nullopt},
      {R"({"id":"x","no\"write_seq":7})", std::nullopt},
      {R"({"id":"x","nowrite_seq":7})", std::nullopt},
      {R"({"id":"x"})", std::nullopt},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(detail::write_seq_of(t), want) << t;
}

// The write order file holds one number this program could have given, and a line end.
TEST(RecordFiles, TheWriteOrderFileHoldsOneNumber) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"7\n", 7},
      {"7", 7},
      {"9223372036854775807\n", kMaxWriteSeq},
      {"9223372036854775808\n", std::nullopt},
      {"18446744073709551616\n", std::nullopt},
      {"07\n", std::nullopt},
      {"-7\n", std::nullopt},
      {"7 \n", std::nullopt},
      {"7\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(parse_write_order(t), want) << t;
  EXPECT_EQ(parse_write_order(write_order_text(kMaxWriteSeq)), kMaxWriteSeq);
}

TEST(RecordFiles, AVeryLongNameStillSaves) {
  DataDir d;
  Store store(d.paths, StoredModel{});
  auto r = store.create_collection(std::string(1000, 'n'));
  EXPECT_FALSE(r.save_error);
  EXPECT_EQ(d.collection_files().size(), 1u);
}

TEST(RecordFiles, EmptyHistoryAndWorkspaceForms) {
  DataDir d;
  ASSERT_FALSE(save_history(d.paths.history_file, {}));
  EXPECT_EQ(slurp(d.paths.history_file), "[]\n");
  ASSERT_FALSE(save_workspace(d.paths, WorkspacePrefs{}));
  EXPECT_EQ(slurp(d.paths.workspace_file),
            "{\n  \"active_env_id\": null,\n  \"open_tabs\": [],\n  \"active_tab_idx\": 0\n}\n");
  auto err = save_history(d.paths.data_dir / "missing" / "history.json", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Lỗi ghi history: ", 0), 0u);
}

}  // namespace
}  // namespace tarmel::storage
