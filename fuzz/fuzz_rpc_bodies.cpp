// Fuzzes every route body reader with the same bytes: none may crash, and each either reads
// the whole record or reports one error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rpc/body_readers.hpp"

namespace {

template <typename Parse>
void check(Parse parse, std::string_view body) {
  auto result = parse(body);
  if (!result.ok() && result.error().message.empty()) std::abort();  // an error says something
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace tarmel::rpc;
  check(parse_send_rpc_req, body);
  check(parse_cancel_rpc_req, body);
  check(parse_preview_rpc_req, body);
  check(parse_codegen_rpc, body);
  check(parse_compare_envs_rpc, body);
  check(parse_curl_parse_rpc, body);
  check(parse_curl_export_rpc, body);
  check(parse_stream_start_rpc, body);
  check(parse_stream_poll_rpc, body);
  check(parse_stream_send_rpc, body);
  check(parse_stream_stop_rpc, body);
  check(parse_clipboard_write_rpc, body);
  check(parse_install_update_req, body);
  check(parse_environment_body, body);
  check(parse_set_active_env_rpc, body);
  check(parse_id_rpc, body);
  check(parse_upsert_env_var_rpc, body);
  check(parse_save_workspace_rpc, body);
  check(parse_import_text_rpc, body);
  check(parse_export_env_rpc, body);
  check(parse_export_collection_rpc, body);
  check(parse_import_openapi_rpc, body);
  check(parse_create_collection_rpc, body);
  check(parse_rename_collection_rpc, body);
  check(parse_save_request_rpc, body);
  check(parse_rename_col_req_rpc, body);
  check(parse_delete_col_req_rpc, body);
  check(parse_create_col_folder_rpc, body);
  check(parse_rename_col_folder_rpc, body);
  check(parse_delete_col_folder_rpc, body);
  check(parse_move_collection_item_rpc, body);
  return 0;
}
