// The path reader and the compact text on the shapes a hostile body can take: each shape at
// two sizes gives the tree's values, costs a bounded number of allocated bytes per body byte
// at both sizes (work counted, not timed), and asks its cancel at least once per stride.

// The replaced allocation functions below pair operator new with free() on purpose; GCC
// reports the inlined pair as mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "json/compact_text.hpp"
#include "json/parse.hpp"
#include "json/path_reader.hpp"
#include "json/path_shapes.hpp"
#include "json/write.hpp"

namespace {
// Bytes allocated on this thread while counting is on.
thread_local bool t_counting = false;
thread_local std::size_t t_allocated = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (t_counting) t_allocated += n;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tarmel::json {
namespace {

PathStep from_end(std::uint64_t n) {
  return {std::nullopt, ArrayIndex{n, true}};
}

struct Cost {
  std::vector<std::string> values;
  std::size_t allocated = 0;
  std::size_t read_again = 0;
  int asked = 0;
};

// Reads the shape's paths and makes the compact text of each value found, as an extractor
// does, counting what that allocates and how often the cancel is asked.
Cost read_shape(const Shape& shape) {
  Cost cost;
  const CancelCheck never = [&cost] {
    ++cost.asked;
    return false;
  };
  std::vector<std::optional<std::string>> texts;
  t_allocated = 0;
  t_counting = true;
  const PathRead read = read_paths(shape.doc, InputKind::bytes, shape.paths, never);
  for (const std::optional<Found>& f : read.found)
    texts.push_back(f ? compact_text(f->json, InputKind::bytes, never)
                      : std::optional<std::string>("none"));
  t_counting = false;
  cost.allocated = t_allocated;
  cost.read_again = read.read_again;
  EXPECT_EQ(read.stop, PathRead::Stop::done) << shape.name;
  for (auto& t : texts) cost.values.push_back(t.value_or("compact failed"));
  return cost;
}

TEST(PathShapes, EachShapeGivesTheTreesValuesAtTheCostOfItsSize) {
  constexpr std::size_t kSmall = std::size_t{1} << 20;
  for (int kind = 0; kind < kPathShapeKinds + kRuleCountShapeKinds; ++kind) {
    // The shapes whose cost is their rules' count: their values, at one size.
    const bool bounded = kind < kPathShapeKinds;
    for (const std::size_t size : {kSmall, 4 * kSmall}) {
      if (!bounded && size != kSmall) continue;
      const Shape shape = path_shape(kind, size, false);
      const std::string label = std::string(shape.name) + " at " + std::to_string(size);
      const Cost cost = read_shape(shape);
      const Result<Value> tree = parse_slice(shape.doc);
      ASSERT_TRUE(tree.ok()) << label;
      ASSERT_EQ(cost.values.size(), shape.paths.size()) << label;
      for (std::size_t i = 0; i < shape.paths.size(); ++i)
        EXPECT_EQ(cost.values[i], tree_value(*tree, shape.paths[i])) << label << ", path " << i;
      // The texts made (twice where a key repeats) and offsets for the members of objects
      // that repeat a key: a dozen bytes at most for each byte of the body and of the values,
      // whatever the nesting.
      std::size_t made = 0;
      for (const std::string& v : cost.values) made += v.size();
      EXPECT_LE(cost.allocated, 12 * (shape.doc.size() + made)) << label;
      // A far step reads again at most 64 KiB before its element, and the element.
      if (bounded) {
        EXPECT_LE(cost.read_again, shape.paths.size() * ((std::size_t{64} << 10) + 64)) << label;
      } else {
        // The far steps that chose one element read it again once, together.
        EXPECT_LE(cost.read_again, shape.doc.size() + (std::size_t{64} << 10)) << label;
      }
      // Asked about every stride bytes, wherever the walk stands.
      EXPECT_GE(cost.asked, static_cast<int>(shape.doc.size() / kCancelStride)) << label;
    }
  }
}

TEST(PathShapes, RulesBesideFarStepsInLargeArraysFindWhatTheyFindAlone) {
  // Far steps inside far steps jump over the large arrays an earlier walk noted; rules near
  // the end and far from it stand beside them. Read together, reversed and one at a time, each
  // finds the same view.
  const Shape shape = path_shape(5, std::size_t{1} << 20, false);
  std::vector<Path> paths = shape.paths;
  const Path far2 = {from_end(66), from_end(66)};
  paths.push_back(far2);
  paths.push_back({from_end(66), from_end(1)});
  paths.push_back({from_end(1)});
  paths.push_back({from_end(66), from_end(66), from_end(66), from_end(2)});
  paths.push_back({from_end(66), from_end(2)});
  const auto same = [](const std::optional<Found>& a, const std::optional<Found>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->json.data() == b->json.data() && a->json.size() == b->json.size()));
  };
  const PathRead together = read_paths(shape.doc, InputKind::bytes, paths);
  ASSERT_EQ(together.stop, PathRead::Stop::done);
  const std::vector<Path> reversed(paths.rbegin(), paths.rend());
  const PathRead back = read_paths(shape.doc, InputKind::bytes, reversed);
  ASSERT_EQ(back.stop, PathRead::Stop::done);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(together.found[i]) << i;
    EXPECT_TRUE(same(together.found[i], back.found[paths.size() - 1 - i])) << i;
    const PathRead alone =
        read_paths(shape.doc, InputKind::bytes, std::span<const Path>(&paths[i], 1));
    ASSERT_EQ(alone.stop, PathRead::Stop::done);
    EXPECT_TRUE(same(together.found[i], alone.found[0])) << i;
  }
}

TEST(PathShapes, ACancelInsideALongRunStopsWithinOneStride) {
  // One long run of each kind the reader passes over byte by byte, as the whole body and as a
  // value on a path's way.
  const std::string run(std::size_t{8} << 20, 'x');
  const std::string zeros(run.size(), '0');
  const std::string spaces(run.size(), ' ');
  const std::string nines(run.size(), '9');
  const struct {
    const char* name;
    std::string doc;
  } rows[] = {
      {"a string", "[\"" + run + "\"]"},
      {"white space", "[1," + spaces + "2]"},
      {"white space after the value", "[1]" + spaces},
      {"an integer", "[" + nines + "]"},
      {"a fraction", "[0." + nines + "]"},
      {"an exponent of zeros", "[1e" + zeros + "]"},
      {"an exponent past the range", "[0e1" + nines + "]"},
  };
  const std::vector<Path> paths = {{from_end(1)}};
  for (const auto& row : rows) {
    for (const int yes_at : {1, 2, 5}) {
      int asked = 0;
      const CancelCheck cancel = [&] { return ++asked == yes_at; };
      EXPECT_EQ(read_paths(row.doc, InputKind::bytes, paths, cancel).stop,
                PathRead::Stop::cancelled)
          << row.name;
      EXPECT_EQ(asked, yes_at) << row.name;
      asked = 0;
      EXPECT_EQ(compact_text(row.doc, InputKind::bytes, cancel), std::nullopt) << row.name;
      EXPECT_EQ(asked, yes_at) << row.name;
    }
  }
  int asked = 0;
  const CancelCheck at_second = [&] { return ++asked == 2; };
  EXPECT_EQ(string_text("\"" + run + "\"", InputKind::bytes, at_second), std::nullopt);
  EXPECT_EQ(asked, 2);
}

TEST(PathShapes, ACancelWhileAnObjectsKeysAreCheckedStopsThere) {
  // The members of a large object are checked for repeated keys once it closes, with no input
  // left to pass; the cancel is asked on the way all the same.
  std::string doc = "{";
  for (int i = 0; i < 200000; ++i)
    doc += (i ? ",\"k" : "\"k") + std::to_string(i % 150000) + "\":0";
  doc += "}";
  int asked = 0;
  const CancelCheck count = [&] { return ++asked == 0; };
  ASSERT_TRUE(compact_text(doc, InputKind::bytes, count));
  const int total = asked;
  const int in_input = static_cast<int>(doc.size() / kCancelStride) + 1;
  ASSERT_GT(total, in_input + 2);
  asked = 0;
  const CancelCheck late = [&] { return ++asked == total - 1; };
  EXPECT_EQ(compact_text(doc, InputKind::bytes, late), std::nullopt);
  EXPECT_EQ(asked, total - 1);
}

}  // namespace
}  // namespace tarmel::json
