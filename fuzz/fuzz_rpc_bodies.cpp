// Fuzzes every route body reader with the same bytes. Each reads straight from the bytes; the
// second opinion is the document parsed into a value tree first and the record read from the
// tree (the other input of the record engine). Both take the body or both refuse it, and what
// they take is the same record, field by field. Two differences are the formats' own: a body
// that repeats a key may be refused by the body reader (the tree keeps the later value), and an
// unknown member is skipped by the body reader, however deep it nests and whatever bytes its
// strings and numbers hold (the tree refuses depth past its limit, strings that are not UTF-8,
// among them a \u escape of half a surrogate pair, and numbers past a double's range).
// An error says something, and a reader holds no more than its record's size allows.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "check.hpp"
#include "cost.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "model/collection_json.hpp"
#include "rpc/body_readers.hpp"

namespace {

using namespace tarmel;

// A record holds its texts and rows: a row is a few strings (about 130 bytes), and "{}" spells
// one in two or three bytes. The reader builds nothing else (unknown members are skipped).
constexpr fuzz::CostBound kBodyCost{{192, 64 * fuzz::KiB}, {128, 64 * fuzz::KiB}};

template <auto M, class C, class D>
constexpr auto member_of(const json::FieldDef<M, C, D>&) {
  return M;
}

template <class T>
bool same(const T& a, const T& b);

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

// Field by field through the record's own table where the type has no comparison.
template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    static_assert(json::Record<T>, "a body field is a record, a row list or comparable");
    return std::apply(
        [&](const auto&... f) { return (same(a.*member_of(f), b.*member_of(f)) && ...); },
        json::RecordTraits<T>::fields);
  }
}

// The body as a value tree, read once for every reader, and whether its text repeats a key
// in some object (the tree keeps the later value; the body reader refuses at the second key
// or stops earlier at the first value the tree replaced).
const json::Result<json::Value>* g_tree = nullptr;
bool g_repeats_a_key = false;

// The members of all objects of a tree.
std::size_t members_held(const json::Value& v) {
  std::size_t n = 0;
  if (const json::Array* a = v.as_array()) {
    for (const json::Value& e : *a) n += members_held(e);
  } else if (const json::Object* o = v.as_object()) {
    for (const auto& [k, e] : *o) n += 1 + members_held(e);
  }
  return n;
}

template <class T, class Body, class Tree>
void check(const char* reader, std::string_view body, Body read_body, Tree read_tree) {
  json::Result<T> result = fuzz::measured("fuzz_rpc_bodies", reader, body.size(), kBodyCost,
                                          [&] { return read_body(body); });
  if (!result.ok()) CHECK(!result.error().message.empty());

  const json::Result<json::Value>& tree = *g_tree;
  if (!tree.ok()) {
    const std::string_view why = tree.error().message;
    CHECK(!result.ok() || why == json::msg::recursion_limit || why == json::msg::invalid_unicode ||
          why == json::msg::lone_leading_surrogate ||
          why == json::msg::unexpected_end_of_hex_escape || why == json::msg::number_out_of_range);
    return;
  }
  json::Result<T> from_tree = read_tree(json::Value(*tree));
  if (result.ok()) {
    CHECK(from_tree.ok());
    CHECK(same(*result, *from_tree));
  } else if (from_tree.ok()) {
    CHECK(g_repeats_a_key);
  }
}

template <class T>
void check(const char* reader, std::string_view body,
           json::Result<T> (*read_body)(std::string_view)) {
  check<T>(reader, body, read_body,
           [](json::Value&& v) { return json::read_value<T>(std::move(v)); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace tarmel::rpc;
  const tarmel::json::Result<tarmel::json::Value> tree = tarmel::json::parse_slice(body);
  g_tree = &tree;
  g_repeats_a_key = tree.ok() && tarmel::fuzz::members_written(body) > members_held(*tree);
  check("parse_send_rpc_req", body, parse_send_rpc_req);
  check("parse_response_body_rpc", body, parse_response_body_rpc);
  check("parse_cancel_rpc_req", body, parse_cancel_rpc_req);
  check("parse_preview_rpc_req", body, parse_preview_rpc_req);
  check("parse_codegen_rpc", body, parse_codegen_rpc);
  check("parse_compare_envs_rpc", body, parse_compare_envs_rpc);
  check("parse_curl_parse_rpc", body, parse_curl_parse_rpc);
  check("parse_curl_export_rpc", body, parse_curl_export_rpc);
  check("parse_stream_start_rpc", body, parse_stream_start_rpc);
  check("parse_stream_poll_rpc", body, parse_stream_poll_rpc);
  check("parse_stream_send_rpc", body, parse_stream_send_rpc);
  check("parse_stream_stop_rpc", body, parse_stream_stop_rpc);
  check("parse_clipboard_write_rpc", body, parse_clipboard_write_rpc);
  check("parse_install_update_req", body, parse_install_update_req);
  check<tarmel::Environment>(
      "parse_environment_body", body, parse_environment_body,
      [](tarmel::json::Value&& v) { return tarmel::environment_from_value(std::move(v)); });
  check("parse_set_active_env_rpc", body, parse_set_active_env_rpc);
  check("parse_id_rpc", body, parse_id_rpc);
  check("parse_upsert_env_var_rpc", body, parse_upsert_env_var_rpc);
  check("parse_save_workspace_rpc", body, parse_save_workspace_rpc);
  check("parse_patch_workspace_rpc", body, parse_patch_workspace_rpc);
  check("parse_import_text_rpc", body, parse_import_text_rpc);
  check("parse_export_env_rpc", body, parse_export_env_rpc);
  check("parse_export_collection_rpc", body, parse_export_collection_rpc);
  check("parse_import_openapi_rpc", body, parse_import_openapi_rpc);
  check("parse_create_collection_rpc", body, parse_create_collection_rpc);
  check("parse_rename_collection_rpc", body, parse_rename_collection_rpc);
  check("parse_save_request_rpc", body, parse_save_request_rpc);
  check("parse_rename_col_req_rpc", body, parse_rename_col_req_rpc);
  check("parse_delete_col_req_rpc", body, parse_delete_col_req_rpc);
  check("parse_create_col_folder_rpc", body, parse_create_col_folder_rpc);
  check("parse_rename_col_folder_rpc", body, parse_rename_col_folder_rpc);
  check("parse_delete_col_folder_rpc", body, parse_delete_col_folder_rpc);
  check("parse_move_collection_item_rpc", body, parse_move_collection_item_rpc);
  return 0;
}
