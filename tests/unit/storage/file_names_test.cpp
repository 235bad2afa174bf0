/*
 * Tests how record files are named and found: a display name plus id becomes a file stem, a
 * directory entry either counts as a record file or not, and a folder listing keeps only entries
 * that count, sorted by name. Stems join lower-case ASCII letter and digit runs with hyphens, fall
 * back to "item", and end with the id's first eight hex digits.
 */
#include "storage/file_names.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace tarmel::storage {
namespace {

TEST(FileNames, StemTable) {
  const std::string id = "3f2b9c1e7d6a4b5c8d9e0f1a2b3c4d5e";
  struct Case {
    const char* name;
    const char* stem;
  } cases[] = {
      {"Quick Start Examples", "quick-start-examples-3f2b9c1e"},
      {" My API (prod) 2.0 ", "my-api-prod-2-0-3f2b9c1e"},
      {"Tên API #2", "t-n-api-2-3f2b9c1e"},
      {"Ứng dụng", "ng-d-ng-3f2b9c1e"},
      {"***", "item-3f2b9c1e"},
      {"", "item-3f2b9c1e"},
      {"日本語", "item-3f2b9c1e"},
      {"My API", "my-api-3f2b9c1e"},
      {"my-api", "my-api-3f2b9c1e"},
      {"MY  API!", "my-api-3f2b9c1e"},
      {"a_b", "a-b-3f2b9c1e"},
      {"😀x😀", "x-3f2b9c1e"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem_for(c.name, id), c.stem) << c.name;
  // An id in upper case with hyphens gives the same eight lower-case digits, "3f2b9c1e".
  EXPECT_EQ(file_stem_for("X", "3F2B9C1E-7D6A-4B5C-8D9E-0F1A2B3C4D5E"), "x-3f2b9c1e");
  EXPECT_EQ(file_stem_long("Quick Start", id), "quick-start-" + id);
  EXPECT_EQ(file_stem_long("", id), "item-" + id);
  // Very long names are cut so the file name stays within 255 bytes.
  EXPECT_EQ(file_stem_for(std::string(149, 'a') + " b" + std::string(300, 'c'), id),
            std::string(149, 'a') + "-3f2b9c1e");
  // The long form keeps at most 150 bytes of name, then a hyphen and all 32 id digits: 150 + 1 +
  // 32 = 183.
  EXPECT_EQ(file_stem_long(std::string(400, 'x'), id).size(), 150u + 1 + 32);
}

TEST(FileNames, WhichNamesCount) {
  struct Case {
    const char* name;
    bool counts;
    const char* stem;
  } cases[] = {
      {"team.json", true, "team"},
      {"team.old.json", true, "team.old"},
      {"Team.JSON", false, ""},
      {"team.Json", false, ""},
      {".json", false, ""},
      {"json", false, ""},
      {"..", false, ""},
      {"team.json.bak", false, ""},
      {".team.json.tmp-0a1b2c", false, ""},
      {"..json", true, "."},
      {"x.", false, ""},
  };
  for (const auto& c : cases) {
    std::string stem;
    // The stem is compared only for names that count, since for the others no stem is expected.
    EXPECT_EQ(record_file_stem(c.name, stem), c.counts) << c.name;
    if (c.counts) {
      EXPECT_EQ(stem, c.stem) << c.name;
    }
  }
}

// A folder with a record's name is listed, so that loading reports it.
TEST(FileNames, ListingTakesNamesThatCountAndSortsThem) {
  testing::TempDir t;
  testing::spit(t.path() / "b.json", "{}");
  testing::spit(t.path() / "a.json", "{}");
  testing::spit(t.path() / "Team.JSON", "{}");
  testing::spit(t.path() / std::string("caf\xE9.json"), "{}");  // not UTF-8
  std::filesystem::create_directory(t.path() / "sub.json");
  auto files = list_record_files(t.path());
  // "Team.JSON" is dropped for its upper-case extension, leaving a, b, the non-UTF-8 name and the
  // folder.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].stem, "a");
  EXPECT_EQ(files[1].stem, "b");
  // A stem that is not UTF-8 is kept byte for byte.
  EXPECT_EQ(files[2].stem, std::string("caf\xE9"));
  EXPECT_EQ(files[3].stem, "sub");
  // A missing folder lists as empty rather than failing.
  EXPECT_TRUE(list_record_files(t.path() / "missing").empty());
}

}  // namespace
}  // namespace tarmel::storage
