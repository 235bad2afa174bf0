// The history's kept texts must give the same bytes as writing the whole list afresh,
// whatever happened to the list in between.
#include <gtest/gtest.h>

#include "data_dir.hpp"
#include "json/write.hpp"
#include "model/history_json.hpp"
#include "model/rows.hpp"
#include "storage/detail/forms.hpp"

namespace tarmel::storage {
namespace {

using testing::DataDir;
using testing::named_request;
using testing::slurp;

// history.json as the whole indented array of the stored forms.
std::string expected_file(const std::vector<HistoryEntry>& history) {
  if (history.empty()) return "[]\n";
  std::vector<HistoryEntry> stored = history;
  for (auto& e : stored) e.request = sanitize_request(e.request);
  std::string out;
  write_history_entries_pretty(out, stored);
  return out + "\n";
}

std::string expected_compact(const std::vector<HistoryEntry>& history) {
  std::string out;
  json::CompactWriter w(out);
  write_history_entries_compact(w, history);
  return out;
}

HistoryEntry loaded_entry(std::string name, std::size_t body_bytes = 0) {
  HistoryEntry e;
  e.id = Uuid::new_v4();
  e.timestamp = now_local();
  e.request = named_request(std::move(name));
  e.request.body.raw = std::string(body_bytes, 'x');
  ensure_blank_rows(e.request);  // as the loader leaves it: the stored form drops the blank rows
  e.status = 200;
  return e;
}

TEST(HistoryTexts, SavesAndAnswersMatchAFreshWriteThroughEveryChange) {
  DataDir d;
  StoredModel m;
  // A large entry (its texts are not kept) between small ones.
  m.history = {loaded_entry("a"), loaded_entry("big", HistoryTexts::kKeptEntryBytes),
               loaded_entry("b")};
  Store store(d.paths, std::move(m));
  ResponseRecord response;
  response.status = 201;

  auto check = [&](const std::string& step, const HistoryJsonResult& r) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(r.save_error);
    const std::vector<HistoryEntry> now = store.snapshot().history;
    EXPECT_EQ(r.history_json, expected_compact(now));
    EXPECT_EQ(slurp(d.paths.history_file), expected_file(now));
  };

  check("first push", store.push_history_entry_json(named_request("one"), &response));
  check("second push", store.push_history_entry_json(named_request("two"), nullptr));

  const Uuid dropped = store.snapshot().history[1].id;
  (void)store.delete_history_entry(dropped);
  EXPECT_EQ(slurp(d.paths.history_file), expected_file(store.snapshot().history));
  check("push after a delete", store.push_history_entry_json(named_request("three"), &response));

  // A change made through the model itself is seen by the next save.
  store.with_model([](StoredModel& model) { model.history[2].request.name = "renamed"; });
  check("push after a direct change",
        store.push_history_entry_json(named_request("four"), nullptr));

  for (int i = 0; i < 110; ++i) (void)store.push_history_entry_json(named_request("n"), &response);
  EXPECT_EQ(store.snapshot().history.size(), 100u);
  check("trimmed to a hundred", store.push_history_entry_json(named_request("last"), &response));

  (void)store.clear_history();
  EXPECT_EQ(slurp(d.paths.history_file), "[]\n");
  check("push after clearing", store.push_history_entry_json(named_request("fresh"), &response));
}

// A step run through transact may save the history and then change an entry in place (the
// ids stay as they were): later saves and answers must still show the entry as it is now.
TEST(HistoryTexts, AnEntryChangedInPlaceAfterASaveInsideAStepIsWrittenAfresh) {
  DataDir d;
  StoredModel m;
  m.history = {loaded_entry("a"), loaded_entry("b")};
  Store store(d.paths, std::move(m));

  EXPECT_FALSE(store.transact([](Store::Txn& txn) {
    txn.model.history[0].request.name = "first";
    SaveError err = txn.save_history();
    txn.model.history[0].request.name = "second";
    keep_first(err, txn.save_history());
    return err;
  }));
  EXPECT_EQ(slurp(d.paths.history_file), expected_file(store.snapshot().history));

  store.transact([](Store::Txn& txn) {
    (void)txn.save_history();
    txn.model.history[1].status = 404;
  });
  const HistoryJsonResult r = store.push_history_entry_json(named_request("next"), nullptr);
  const std::vector<HistoryEntry> now = store.snapshot().history;
  ASSERT_EQ(now[2].status, 404);
  EXPECT_EQ(r.history_json, expected_compact(now));
  EXPECT_EQ(slurp(d.paths.history_file), expected_file(now));
}

}  // namespace
}  // namespace tarmel::storage
