// The bodies kept apart for the page: a byte budget, each kept until taken or its time passed.
#include "rpc/body_stash.hpp"

#include <gtest/gtest.h>

namespace tarmel::rpc {
namespace {

using namespace std::chrono_literals;

TEST(BodyStash, KeepsWhatFitsTheBudgetAndRefusesTheRestWithoutDroppingAny) {
  BodyStash stash(10 * 1024, 60s);
  const auto now = BodyStash::Clock::now();
  auto a = stash.put(std::string(4096, 'a'), now);
  auto b = stash.put(std::string(4096, 'b'), now);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->ref, b->ref);
  EXPECT_EQ(a->until, now + 60s);
  EXPECT_EQ(stash.held_bytes(), 8192u);

  auto c = stash.put(std::string(4096, 'c'), now);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(),
            "Response body not kept: 4.00 KB more would pass the 10 KiB held for bodies waiting "
            "to be read");
  // Both waiting bodies are still there; find leaves them in place, take hands them out once.
  ASSERT_NE(stash.find(a->ref), nullptr);
  EXPECT_EQ(*stash.take(a->ref), std::string(4096, 'a'));
  EXPECT_EQ(stash.take(a->ref), nullptr);
  EXPECT_EQ(stash.held_bytes(), 4096u);
  // Room again; a body of exactly what is left fits, one byte more does not.
  EXPECT_FALSE(stash.put(std::string(6145, 'd'), now).ok());
  EXPECT_TRUE(stash.put(std::string(6144, 'd'), now).ok());
  EXPECT_EQ(stash.held_bytes(), 10240u);
  EXPECT_FALSE(stash.put(std::string(20 * 1024, 'e'), now).ok());
}

TEST(BodyStash, ABodyGoesOnceItsTimePassedUnlessTakenBefore) {
  BodyStash stash(1 << 20, 60s);
  const auto now = BodyStash::Clock::now();
  auto kept = stash.put("body", now);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(stash.expire(kept->ref, now + 59s), kept->until);
  ASSERT_NE(stash.find(kept->ref), nullptr);
  EXPECT_EQ(stash.expire(kept->ref, now + 60s), std::nullopt);
  EXPECT_EQ(stash.find(kept->ref), nullptr);
  EXPECT_EQ(stash.held_bytes(), 0u);

  auto taken = stash.put("other", now);
  ASSERT_TRUE(taken.ok());
  ASSERT_NE(stash.take(taken->ref), nullptr);
  EXPECT_EQ(stash.expire(taken->ref, now + 61s), std::nullopt);
  EXPECT_EQ(stash.expire("unknown", now), std::nullopt);
}

}  // namespace
}  // namespace tarmel::rpc
