// An array built in blocks keeps its elements in order, each reachable by index while it is
// built, whether it ends inside its first block or many blocks past it.

#include "json/array_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarmel::json {
namespace {

TEST(ArrayBuilder, KeepsOrderAcrossBlocks) {
  for (std::size_t count : {0, 1, 3, 4, 7, 13}) {
    ArrayBuilder b(3);
    for (std::size_t i = 0; i < count; ++i) b.emplace_back() = Value(std::to_string(i));
    ASSERT_EQ(b.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(*b[i].as_string(), std::to_string(i));
    const Array a = b.finish();
    ASSERT_EQ(a.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(*a[i].as_string(), std::to_string(i));
    EXPECT_EQ(b.size(), 0u);
  }
}

}  // namespace
}  // namespace tarmel::json
