/*
 * Checks that WorkspaceSaveOrder applies whole saves and body patches only in sequence order. A
 * patch rebuilds each tab body from a body kept from the base save it names. apply is called with
 * the rebuilt bodies only when the patch is newer than the last applied save, its base is still
 * held, and every edit stays in range and on UTF-8 character boundaries.
 */
#include "rpc/workspace_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarmel::rpc;
using R = WorkspaceSaveOrder::PatchResult;
using Bodies = WorkspaceSaveOrder::Bodies;

namespace {

const std::string kPage = "0f8e2a3c-1111-4222-8333-444455556666";

// A body long enough to be kept: `mark` is the part that changes.
std::string body_with(const std::string& mark) {
  // The two-byte "é" gives the cases a character whose second byte an edit may start in or end at.
  return mark + std::string(20000, 'x') + "é" + "]";
}

}  // namespace

TEST(WorkspaceSaveOrder, PatchesMakeBodiesFromTheSaveTheyName) {
  WorkspaceSaveOrder order;
  std::vector<Bodies> applied;
  auto apply = [&](const Bodies& b) { applied.push_back(b); };
  // Save 3: tab 0 short, tab 1 long.
  ASSERT_TRUE(order.apply_if_newest(
      kPage, 3, [] {}, Bodies{"short", body_with("one")}));

  // The long body moved to tab 0; "one" -> "KEYSone".
  EXPECT_EQ(order.apply_patch(kPage, 5, 3, 2, {{0, 1, 0, 0, "KEYS"}}, apply), R::applied);
  ASSERT_EQ(applied.size(), 1u);
  ASSERT_EQ(applied[0].size(), 2u);
  EXPECT_TRUE(applied[0][0] == body_with("KEYSone"));
  // A tab that no patch builds gets an empty optional; save 3's short body is not carried over.
  EXPECT_FALSE(applied[0][1]) << "tab 1 keeps the body the patch's tabs give it";

  const std::size_t e_at = body_with("KEYSone").find("é");
  struct Case {
    const char* what;
    std::uint64_t seq, base;
    std::vector<WorkspaceSaveOrder::BodyPatch> patches;
    R result;
  };
  // Save 5 is now the last applied save. Each case must return its result without calling apply.
  // Base 3 is no longer held once save 5 is applied, and tab 1 of save 5 was never built, so it
  // has no body to patch.
  const std::vector<Case> cases = {
      {"older than the one applied", 4, 3, {{0, 1, 0, 0, "z"}}, R::older},
      {"starts from a save no longer held", 6, 3, {{0, 1, 0, 0, "z"}}, R::base_not_held},
      {"starts from a save never made", 6, 9, {{0, 0, 0, 0, "z"}}, R::base_not_held},
      {"a body that was short", 6, 5, {{0, 1, 0, 0, "z"}}, R::not_read},
      {"a base tab past the save's", 6, 5, {{0, 7, 0, 0, "z"}}, R::not_read},
      {"a tab past the patch's", 6, 5, {{2, 0, 0, 0, "z"}}, R::not_read},
      {"two bodies for one tab", 6, 5, {{0, 0, 0, 0, "a"}, {0, 0, 0, 0, "b"}}, R::not_read},
      {"one base body for two tabs", 6, 5, {{0, 0, 0, 0, "a"}, {1, 0, 0, 0, "b"}}, R::not_read},
      {"past the end", 6, 5, {{0, 0, 4, 1u << 20, ""}}, R::not_read},
      {"at past the end", 6, 5, {{0, 0, 1u << 20, 0, ""}}, R::not_read},
      {"inside a character", 6, 5, {{0, 0, e_at + 1, 0, "z"}}, R::not_read},
      {"ends inside a character", 6, 5, {{0, 0, e_at, 1, ""}}, R::not_read},
  };
  for (const Case& c : cases)
    EXPECT_EQ(order.apply_patch(kPage, c.seq, c.base, 2, c.patches, apply), c.result) << c.what;
  EXPECT_EQ(applied.size(), 1u) << "nothing else was applied";

  // Save 5 still takes a patch, and a later whole save with short bodies leaves none to patch.
  EXPECT_EQ(order.apply_patch(kPage, 6, 5, 3, {{2, 0, e_at, 2, "e"}}, apply), R::applied);
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_FALSE(applied[1][0]);
  EXPECT_TRUE(applied[1][2] == body_with("KEYSone").replace(e_at, 2, "e"));
  // Sequence 6 is already applied, so an equal sequence is refused.
  EXPECT_FALSE(order.apply_if_newest(kPage, 6, [] {}));
  EXPECT_TRUE(order.apply_if_newest(
      kPage, 7, [] {}, Bodies{"short"}));
  // Save 7 kept no long body, so even an empty edit of its tab 0 cannot be read.
  EXPECT_EQ(order.apply_patch(kPage, 8, 7, 1, {{0, 0, 0, 0, ""}}, apply), R::not_read);
  EXPECT_EQ(order.apply_patch(kPage, 8, 7, 1, {}, apply), R::applied) << "no long body at all";
}
