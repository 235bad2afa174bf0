/*
 * Tests the collection tree operations, which work on Collection values in memory: declaring
 * folder paths, re-prefixing paths on rename, duplicating folders, and moving folders or requests
 * within and across collections. A folder can be declared in folders or be known only through a
 * request named with " / " separated parts. The tests check that such legacy names are read as
 * folder paths while the name itself is kept. The helpers build requests placed in a folder and
 * the move descriptions for folders and requests.
 */
#include "storage/tree_ops.hpp"

#include <gtest/gtest.h>

#include "model/rows.hpp"

namespace tarmel::storage {
namespace {

ApiRequest req(std::string name, FolderPath folder = {}) {
  ApiRequest r = new_request();
  r.name = std::move(name);
  r.folder_path = std::move(folder);
  return r;
}

std::vector<std::string> names(const Collection& c) {
  std::vector<std::string> out;
  for (const auto& r : c.requests) out.push_back(r.name);
  return out;
}

std::vector<FolderPath> folders_of(const Collection& c) {
  return c.folders;
}

// Leaves request_id and before_request_id unset.
MoveCollectionItemRpc folder_move(const Collection& src, FolderPath from, const Collection& dst,
                                  FolderPath to) {
  MoveCollectionItemRpc m;
  m.item_type = "folder";
  m.source_collection_id = src.id;
  m.target_collection_id = dst.id;
  m.folder_path = std::move(from);
  m.target_folder_path = std::move(to);
  return m;
}

// before names the request to place the moved one ahead of; without it the request goes after the
// last request of the target folder.
MoveCollectionItemRpc request_move(const Collection& src, const ApiRequest& r,
                                   const Collection& dst, FolderPath to,
                                   std::optional<Uuid> before = std::nullopt) {
  MoveCollectionItemRpc m;
  m.item_type = "request";
  m.source_collection_id = src.id;
  m.target_collection_id = dst.id;
  m.request_id = r.id;
  m.target_folder_path = std::move(to);
  m.before_request_id = before;
  return m;
}

TEST(TreeOps, NormalizeFolderPathTrimsAndDeduplicates) {
  Collection c = Collection::make("c");
  normalize_folder_path(c, {" a ", "", "b"});
  normalize_folder_path(c, {" ", ""});
  normalize_folder_path(c, {"a", "b"});
  normalize_folder_path(c, {"A", "b"});
  normalize_folder_path(c, {"x/y"});
  // Parts are trimmed and empty ones dropped, so " a ", "", "b" becomes a/b; an all-blank path is
  // not declared; a repeat is skipped; "A" differs from "a" by case; "x/y" stays a single part.
  EXPECT_EQ(folders_of(c), (std::vector<FolderPath>{{"a", "b"}, {"A", "b"}, {"x/y"}}));
}

TEST(TreeOps, ReprefixMergesOntoASiblingAndMigratesLegacyNames) {
  Collection c = Collection::make("c");
  c.folders = {{"Users"}, {"Users", "Admin"}, {"Accounts"}, {}};
  c.requests = {req("Users / Admin / List users"), req("Get", {"Users"}), req("Other", {"Misc"})};
  // Users merges into the existing Accounts and the empty path is dropped; the legacy-named
  // request gains folder path Accounts/Admin, while Misc is left alone.
  reprefix_folder_paths(c, {"Users"}, {"Accounts"});
  EXPECT_EQ(folders_of(c), (std::vector<FolderPath>{{"Accounts"}, {"Accounts", "Admin"}}));
  EXPECT_EQ(c.requests[0].folder_path, (FolderPath{"Accounts", "Admin"}));
  EXPECT_EQ(c.requests[0].name, "Users / Admin / List users");  // name untouched
  EXPECT_EQ(c.requests[1].folder_path, (FolderPath{"Accounts"}));
  EXPECT_EQ(c.requests[2].folder_path, (FolderPath{"Misc"}));
}

TEST(TreeOps, DuplicateFolderPicksTheFirstFreeCopyName) {
  Collection c = Collection::make("c");
  c.folders = {{"Users"}, {"Users", "Admin"}, {"Users Copy"}};
  c.requests = {req("a", {"Users"}), req("Users Copy 2 / x"), req("b", {"Users", "Admin"}),
                req("tail")};
  c.requests[0].on_401_refresh_request_id = c.requests[3].id;
  // "Users Copy" is declared and "Users Copy 2" is taken by a legacy name, so the first free name
  // is "Users Copy 3".
  FolderPath copy = duplicate_folder(c, {"Users"});
  EXPECT_EQ(copy, (FolderPath{"Users Copy 3"}));
  EXPECT_EQ(folders_of(c), (std::vector<FolderPath>{{"Users"},
                                                    {"Users", "Admin"},
                                                    {"Users Copy"},
                                                    {"Users Copy 3"},
                                                    {"Users Copy 3", "Admin"}}));
  // The copies of a and b go right after b, the last request of the source tree, and before tail.
  EXPECT_EQ(names(c), (std::vector<std::string>{"a", "Users Copy 2 / x", "b", "a", "b", "tail"}));
  EXPECT_EQ(c.requests[3].folder_path, (FolderPath{"Users Copy 3"}));
  EXPECT_EQ(c.requests[4].folder_path, (FolderPath{"Users Copy 3", "Admin"}));
  EXPECT_NE(c.requests[3].id, c.requests[0].id);
  // The copy keeps its link to tail, which lies outside the copied folder.
  EXPECT_EQ(c.requests[3].on_401_refresh_request_id, c.requests[5].id);

  // An empty declared folder: only the copy is declared.
  Collection e = Collection::make("e");
  e.folders = {{" p ", "Empty"}};
  // The returned path keeps " p " as given, while the declared copy is trimmed to "p".
  EXPECT_EQ(duplicate_folder(e, {" p ", "Empty"}), (FolderPath{" p ", "Empty Copy"}));
  EXPECT_EQ(e.folders.back(), (FolderPath{"p", "Empty Copy"}));
  EXPECT_TRUE(e.requests.empty());
}

TEST(TreeOps, MoveScenarioWithEveryRefusal) {
  std::vector<Collection> list{Collection::make("A"), Collection::make("B")};
  Collection& a = list[0];
  Collection& b = list[1];
  a.folders = {{"Users"}, {"Users", "Admin"}};
  a.requests = {req("u1", {"Users"}), req("Users / Admin / List users"), req("root1")};
  b.folders = {{"Users"}};
  b.requests = {req("b1", {"Users"}), req("b2")};
  const Uuid nowhere = Uuid::new_v4();

  struct Refusal {
    MoveCollectionItemRpc move;
    const char* text;
  };
  MoveCollectionItemRpc bad_type = folder_move(a, {"Users"}, a, {});
  bad_type.item_type = "Folder";
  MoveCollectionItemRpc no_id = request_move(a, a.requests[0], b, {});
  no_id.request_id.reset();
  MoveCollectionItemRpc unknown_req = request_move(a, a.requests[0], b, {});
  unknown_req.request_id = nowhere;
  MoveCollectionItemRpc same_missing = folder_move(a, {"X", "Y"}, a, {});
  same_missing.source_collection_id = same_missing.target_collection_id = nowhere;
  MoveCollectionItemRpc src_missing = folder_move(a, {"Users"}, b, {});
  src_missing.source_collection_id = nowhere;
  MoveCollectionItemRpc dst_missing = folder_move(a, {"Users"}, b, {});
  dst_missing.target_collection_id = nowhere;
  MoveCollectionItemRpc req_src_missing = request_move(a, a.requests[0], b, {});
  req_src_missing.source_collection_id = nowhere;
  MoveCollectionItemRpc req_dst_missing = request_move(a, a.requests[0], b, {});
  req_dst_missing.target_collection_id = nowhere;
  // Each bad move with the exact error text it must give; item_type is matched by case, so
  // "Folder" is refused. Every refusal must leave both collections unchanged.
  Refusal refusals[] = {
      {bad_type, "Loại phần tử không hợp lệ: Folder"},
      {folder_move(a, {}, a, {}), "Đường dẫn folder nguồn trống"},
      {folder_move(a, {"Users"}, a, {"Users"}), "Không thể kéo folder vào bên trong chính nó."},
      {folder_move(a, {"Users"}, a, {"Users", "Admin"}),
       "Không thể kéo folder vào bên trong chính nó."},
      {same_missing, "Không tìm thấy Collection"},
      {src_missing, "Không tìm thấy Collection nguồn"},
      {dst_missing, "Không tìm thấy Collection đích"},
      {no_id, "Thiếu request_id khi di chuyển request"},
      {req_src_missing, "Không tìm thấy Collection nguồn"},
      {unknown_req, "Không tìm thấy Request cần di chuyển"},
      {req_dst_missing, "Không tìm thấy Collection đích"},
  };
  const std::vector<Collection> before = list;
  for (const auto& r : refusals) {
    auto res = move_collection_item(list, r.move);
    ASSERT_FALSE(res.ok()) << r.text;
    EXPECT_EQ(res.error(), r.text);
    EXPECT_EQ(list, before) << r.text;
  }

  // Dropping a folder on its own parent, or a request before itself: nothing to save.
  auto noop = move_collection_item(list, folder_move(a, {"Users", "Admin"}, a, {"Users"}));
  ASSERT_TRUE(noop.ok());
  // A move that changes nothing succeeds with an empty list of collection ids to save.
  EXPECT_TRUE(noop->empty());
  noop = move_collection_item(list, request_move(a, a.requests[0], a, {}, a.requests[0].id));
  ASSERT_TRUE(noop.ok());
  EXPECT_TRUE(noop->empty());
  EXPECT_EQ(list, before);

  // Same collection: Users / Admin to the root; the legacy-named request follows.
  auto ok = move_collection_item(list, folder_move(a, {"Users", "Admin"}, a, {}));
  ASSERT_TRUE(ok.ok());
  // The answer lists the ids of the collections that changed: here only A.
  EXPECT_EQ(*ok, std::vector<Uuid>{a.id});
  EXPECT_EQ(folders_of(a), (std::vector<FolderPath>{{"Users"}, {"Admin"}}));
  EXPECT_EQ(a.requests[1].folder_path, (FolderPath{"Admin"}));

  // Across collections: Users of A merges into Users of B, requests go to B's end.
  ok = move_collection_item(list, folder_move(a, {"Users"}, b, {}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::vector<Uuid>{a.id, b.id}));
  EXPECT_EQ(folders_of(a), (std::vector<FolderPath>{{"Admin"}}));
  // The legacy-named request now sits in Admin, so it stays in A.
  EXPECT_EQ(names(a), (std::vector<std::string>{"Users / Admin / List users", "root1"}));
  EXPECT_EQ(folders_of(b), (std::vector<FolderPath>{{"Users"}}));
  EXPECT_EQ(names(b), (std::vector<std::string>{"b1", "b2", "u1"}));

  // A folder known only through a legacy request name moves and is declared in the target.
  a.requests.push_back(req("Legacy / Deep / r"));
  ok = move_collection_item(list, folder_move(a, {"Legacy"}, b, {"Users"}));
  ASSERT_TRUE(ok.ok());
  // Users/Legacy is declared in B, but not the deeper Deep, which the request's folder path alone
  // carries.
  EXPECT_EQ(folders_of(b), (std::vector<FolderPath>{{"Users"}, {"Users", "Legacy"}}));
  EXPECT_EQ(b.requests.back().folder_path, (FolderPath{"Users", "Legacy", "Deep"}));
  EXPECT_EQ(b.requests.back().name, "Legacy / Deep / r");

  // Request placement: before a named request; after the folder's last; unknown before-id.
  ApiRequest root1 = a.requests[1];
  // root1 lands ahead of b2 and takes Users as its folder.
  ok = move_collection_item(list, request_move(a, root1, b, {"Users"}, b.requests[1].id));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(names(b), (std::vector<std::string>{"b1", "root1", "b2", "u1", "Legacy / Deep / r"}));
  ApiRequest b2 = b.requests[2];
  // An unknown before id is treated like none: b2 follows u1, the last request in Users.
  ok = move_collection_item(list, request_move(b, b2, b, {"Users"}, nowhere));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, std::vector<Uuid>{b.id});
  EXPECT_EQ(names(b), (std::vector<std::string>{"b1", "root1", "u1", "b2", "Legacy / Deep / r"}));
  // The root holds no request, so b1 goes to the end of B.
  ok = move_collection_item(list, request_move(b, b.requests[0], b, {}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(names(b).back(), "b1");
  EXPECT_TRUE(b.requests.back().folder_path.empty());
}

}  // namespace
}  // namespace tarmel::storage
