// Collection, request and folder routes.
#include <algorithm>

#include "base/unicode.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"

namespace tarmel::rpc {
namespace {

// These error texts are sent unchanged in the answers of the routes below.
constexpr std::string_view kBlankName = "Tên trống";
constexpr std::string_view kBlankRequestName = "Tên request trống";
constexpr std::string_view kBlankFolderName = "Tên folder trống";
constexpr std::string_view kBadFolderName = "Tên folder không hợp lệ";
constexpr std::string_view kCollectionNotFound = "Không tìm thấy Collection";

// A renamed folder's last segment: trimmed, with "/" turned into "-".
std::string folder_segment(std::string_view name) {
  // Trimming happens before the replacement, so " a/b " becomes "a-b". A name made only of white
  // space becomes empty, which the rename route refuses.
  std::string s(trim(name));
  std::replace(s.begin(), s.end(), '/', '-');
  return s;
}

}  // namespace

void add_collection_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  // Each route parses its body and answers 400 Invalid JSON when the body does not parse. It then
  // calls one store operation and answers with the store's collection list, plus save_error when a
  // write failed.
  table.add("POST", "/rpc/collection/create", [state](std::string_view body) {
    auto req = parse_create_collection_rpc(body);
    if (!req) return invalid_json();
    // The trimmed name is what gets stored. A name of only white space is refused before the store
    // is touched.
    const std::string_view name = trim(req->name);
    if (name.empty()) return validation_error(kBlankName);
    auto r = state->store.create_collection(name);
    // The whole collection list goes back, so the page can redraw from this answer alone;
    // collection_id is the one the store returned.
    return JsonAnswer()
        .collections(r.collections)
        .uuid("collection_id", r.value)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/rename", [state](std::string_view body) {
    auto req = parse_rename_collection_rpc(body);
    if (!req) return invalid_json();
    const std::string_view name = trim(req->name);
    if (name.empty()) return validation_error(kBlankName);
    auto r = state->store.rename_collection(req->id, name);
    // ok is always true here; the outcome shows only through the list and save_error.
    return JsonAnswer()
        .boolean("ok", true)
        .collections(r.collections)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/delete", [state](std::string_view body) {
    auto req = parse_id_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.delete_collection(req->id);
    return JsonAnswer().collections(r.collections).save_error(r.save_error).finish();
  });

  table.add("POST", "/rpc/collection/duplicate", [state](std::string_view body) {
    auto req = parse_id_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.duplicate_collection(req->id);
    // When the store gives no id, collection_id is written as null.
    return JsonAnswer()
        .boolean("ok", true)
        .collections(r.collections)
        .optional_uuid("collection_id", r.value)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/save-request", [state](std::string_view body) {
    auto req = parse_save_request_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.save_request(req->collection_id, req->new_collection_name, req->request);
    // A request not stored with no save error is answered as a missing collection. If a save error
    // is present, the code falls through to the normal answer, which carries save_error.
    if (!r.value.stored && !r.save_error) {
      // Nothing was stored: said so, with the list the page should show.
      return JsonAnswer()
          .boolean("ok", false)
          .text("error", kCollectionNotFound)
          .collections(r.collections)
          .uuid("collection_id", r.value.collection_id)
          .finish();
    }
    return JsonAnswer()
        .collections(r.collections)
        .uuid("collection_id", r.value.collection_id)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/rename-request", [state](std::string_view body) {
    auto req = parse_rename_col_req_rpc(body);
    if (!req) return invalid_json();
    const std::string_view name = trim(req->new_name);
    if (name.empty()) return validation_error(kBlankRequestName);
    auto r = state->store.rename_request(req->collection_id, req->request_id, name);
    return JsonAnswer()
        .boolean("ok", true)
        .collections(r.collections)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/delete-request", [state](std::string_view body) {
    auto req = parse_delete_col_req_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.delete_request(req->collection_id, req->request_id);
    return JsonAnswer().collections(r.collections).save_error(r.save_error).finish();
  });

  table.add("POST", "/rpc/collection/duplicate-request", [state](std::string_view body) {
    // duplicate-request reads the same body shape as delete-request, so it uses that parser.
    auto req = parse_delete_col_req_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.duplicate_request(req->collection_id, req->request_id);
    // ok reflects whether a copy came back, and request is null when none did.
    return JsonAnswer()
        .boolean("ok", r.value.has_value())
        .collections(r.collections)
        .request("request", r.value)
        .uuid("collection_id", req->collection_id)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/create-folder", [state](std::string_view body) {
    auto req = parse_create_col_folder_rpc(body);
    if (!req) return invalid_json();
    FolderPath segments = split_slash_path(req->name);
    // A name that yields no segments is refused as blank before the store is called.
    if (segments.empty()) return validation_error(kBlankFolderName);
    FolderPath path = req->parent_path;
    // The new folder's full path is parent_path followed by the name's segments, and it is echoed
    // back as folder_path.
    path.insert(path.end(), segments.begin(), segments.end());
    auto r = state->store.create_folder(req->collection_id, path);
    return JsonAnswer()
        .boolean("ok", true)
        .collections(r.collections)
        .folder_path("folder_path", path)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/rename-folder", [state](std::string_view body) {
    auto req = parse_rename_col_folder_rpc(body);
    if (!req) return invalid_json();
    // Slashes become dashes rather than being split, so the renamed path keeps the same number of
    // segments as the old one.
    std::string name = folder_segment(req->new_name);
    // An empty folder_path has no last segment to replace, so it is refused before back() is
    // called.
    if (req->folder_path.empty() || name.empty()) return validation_error(kBadFolderName);
    FolderPath new_path = req->folder_path;
    // Only the last segment changes. For example, ["a","b"] renamed to "c" becomes ["a","c"].
    new_path.back() = std::move(name);
    auto r = state->store.rename_folder(req->collection_id, req->folder_path, new_path);
    return JsonAnswer()
        .boolean("ok", true)
        .collections(r.collections)
        .folder_path("new_folder_path", new_path)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/delete-folder", [state](std::string_view body) {
    auto req = parse_delete_col_folder_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.delete_folder(req->collection_id, req->folder_path);
    return JsonAnswer().collections(r.collections).save_error(r.save_error).finish();
  });

  table.add("POST", "/rpc/collection/duplicate-folder", [state](std::string_view body) {
    // duplicate-folder reads the same body shape as delete-folder.
    auto req = parse_delete_col_folder_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.duplicate_folder(req->collection_id, req->folder_path);
    // folder_path is the store's result, written as null when the store gives none.
    return JsonAnswer()
        .boolean("ok", true)
        .collections(r.collections)
        .folder_path("folder_path", r.value)
        .save_error(r.save_error)
        .finish();
  });

  table.add("POST", "/rpc/collection/move-item", [state](std::string_view body) {
    auto req = parse_move_collection_item_rpc(body);
    if (!req) return invalid_json();
    auto r = state->store.move_item(*req);
    // A move the store refuses is answered with ok false and its error text, without the
    // collection list or save_error.
    if (r.error) return JsonAnswer().boolean("ok", false).text("error", *r.error).finish();
    return JsonAnswer()
        .boolean("ok", true)
        .collections(r.collections)
        .save_error(r.save_error)
        .finish();
  });
}

}  // namespace tarmel::rpc
