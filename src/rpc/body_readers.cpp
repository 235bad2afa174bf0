/*
 * Gives each body record its reader. Every parse_* function except parse_environment_body goes
 * through read_body, which hands the whole body to json::read_slice for the record type, so the
 * keys, their array positions and which of them may be left out come from that type's RecordTraits
 * table in body_records.hpp; changing a table changes what the matching route accepts.
 * parse_environment_body calls parse_environment instead. read_body's definition is visible only
 * in this file, so other files rely on the instantiations these calls make.
 */
#include "rpc/body_readers.hpp"

#include "model/collection_json.hpp"

namespace tarmel::rpc {

// One function for every record type: the template argument picks the field table, and any failure
// comes back as the Result's error.
template <class T>
json::Result<T> read_body(std::string_view body) {
  return json::read_slice<T>(body);
}

// call_id and request must be present; body_apart may be left out and then stays false.
json::Result<SendRpcReq> parse_send_rpc_req(std::string_view body) {
  return read_body<SendRpcReq>(body);
}
json::Result<ResponseBodyRpc> parse_response_body_rpc(std::string_view body) {
  return read_body<ResponseBodyRpc>(body);
}
json::Result<CancelRpcReq> parse_cancel_rpc_req(std::string_view body) {
  return read_body<CancelRpcReq>(body);
}
json::Result<PreviewRpcReq> parse_preview_rpc_req(std::string_view body) {
  return read_body<PreviewRpcReq>(body);
}
json::Result<CodegenRpc> parse_codegen_rpc(std::string_view body) {
  return read_body<CodegenRpc>(body);
}
json::Result<CompareEnvsRpc> parse_compare_envs_rpc(std::string_view body) {
  return read_body<CompareEnvsRpc>(body);
}
json::Result<CurlParseRpc> parse_curl_parse_rpc(std::string_view body) {
  return read_body<CurlParseRpc>(body);
}
json::Result<CurlExportRpc> parse_curl_export_rpc(std::string_view body) {
  return read_body<CurlExportRpc>(body);
}
json::Result<StreamStartRpc> parse_stream_start_rpc(std::string_view body) {
  return read_body<StreamStartRpc>(body);
}
json::Result<StreamPollRpc> parse_stream_poll_rpc(std::string_view body) {
  return read_body<StreamPollRpc>(body);
}
json::Result<StreamSendRpc> parse_stream_send_rpc(std::string_view body) {
  return read_body<StreamSendRpc>(body);
}
json::Result<StreamStopRpc> parse_stream_stop_rpc(std::string_view body) {
  return read_body<StreamStopRpc>(body);
}
json::Result<ClipboardWriteRpc> parse_clipboard_write_rpc(std::string_view body) {
  return read_body<ClipboardWriteRpc>(body);
}
json::Result<InstallUpdateReq> parse_install_update_req(std::string_view body) {
  return read_body<InstallUpdateReq>(body);
}
// The environment save route reads an Environment with parse_environment rather than through one
// of the records in body_records.hpp.
json::Result<Environment> parse_environment_body(std::string_view body) {
  return parse_environment(body);
}
json::Result<SetActiveEnvRpc> parse_set_active_env_rpc(std::string_view body) {
  return read_body<SetActiveEnvRpc>(body);
}
json::Result<IdRpc> parse_id_rpc(std::string_view body) {
  return read_body<IdRpc>(body);
}
json::Result<UpsertEnvVarRpc> parse_upsert_env_var_rpc(std::string_view body) {
  return read_body<UpsertEnvVarRpc>(body);
}
// page_id and seq may be left out; open_tabs and active_tab_idx may not.
json::Result<SaveWorkspaceRpc> parse_save_workspace_rpc(std::string_view body) {
  return read_body<SaveWorkspaceRpc>(body);
}
// Unlike the whole-workspace save, every key of a patch is unmarked in its table, page_id and
// base_seq included, and each entry of bodies needs all five of its keys.
json::Result<PatchWorkspaceRpc> parse_patch_workspace_rpc(std::string_view body) {
  return read_body<PatchWorkspaceRpc>(body);
}
json::Result<ImportTextRpc> parse_import_text_rpc(std::string_view body) {
  return read_body<ImportTextRpc>(body);
}
json::Result<ExportEnvRpc> parse_export_env_rpc(std::string_view body) {
  return read_body<ExportEnvRpc>(body);
}
json::Result<ExportCollectionRpc> parse_export_collection_rpc(std::string_view body) {
  return read_body<ExportCollectionRpc>(body);
}
json::Result<ImportOpenApiRpc> parse_import_openapi_rpc(std::string_view body) {
  return read_body<ImportOpenApiRpc>(body);
}
json::Result<CreateCollectionRpc> parse_create_collection_rpc(std::string_view body) {
  return read_body<CreateCollectionRpc>(body);
}
json::Result<RenameCollectionRpc> parse_rename_collection_rpc(std::string_view body) {
  return read_body<RenameCollectionRpc>(body);
}
json::Result<SaveRequestRpc> parse_save_request_rpc(std::string_view body) {
  return read_body<SaveRequestRpc>(body);
}
json::Result<RenameColReqRpc> parse_rename_col_req_rpc(std::string_view body) {
  return read_body<RenameColReqRpc>(body);
}
json::Result<DeleteColReqRpc> parse_delete_col_req_rpc(std::string_view body) {
  return read_body<DeleteColReqRpc>(body);
}
json::Result<CreateColFolderRpc> parse_create_col_folder_rpc(std::string_view body) {
  return read_body<CreateColFolderRpc>(body);
}
json::Result<RenameColFolderRpc> parse_rename_col_folder_rpc(std::string_view body) {
  return read_body<RenameColFolderRpc>(body);
}
json::Result<DeleteColFolderRpc> parse_delete_col_folder_rpc(std::string_view body) {
  return read_body<DeleteColFolderRpc>(body);
}
// The record type is storage's, named here through a using-declaration; its table requires
// item_type and both collection ids, while the other keys may be left out.
json::Result<MoveCollectionItemRpc> parse_move_collection_item_rpc(std::string_view body) {
  return read_body<MoveCollectionItemRpc>(body);
}

}  // namespace tarmel::rpc
