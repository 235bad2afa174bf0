#pragma once
// One reader per body record. Each takes the body bytes as received and gives the whole
// record or a failure (whose detail never leaves the server). The shared rules: an object
// or a positional array; unknown keys skipped (any depth), known keys once; nothing but
// white space after the value; at most 127 levels of nesting in what is read.

#include <string_view>

#include "json/error.hpp"
#include "rpc/body_records.hpp"

namespace tarmel::rpc {

template <class T>
json::Result<T> read_body(std::string_view body);

json::Result<SendRpcReq> parse_send_rpc_req(std::string_view body);
json::Result<ResponseBodyRpc> parse_response_body_rpc(std::string_view body);
json::Result<CancelRpcReq> parse_cancel_rpc_req(std::string_view body);
json::Result<PreviewRpcReq> parse_preview_rpc_req(std::string_view body);
json::Result<CodegenRpc> parse_codegen_rpc(std::string_view body);
json::Result<CompareEnvsRpc> parse_compare_envs_rpc(std::string_view body);
json::Result<CurlParseRpc> parse_curl_parse_rpc(std::string_view body);
json::Result<CurlExportRpc> parse_curl_export_rpc(std::string_view body);
json::Result<StreamStartRpc> parse_stream_start_rpc(std::string_view body);
json::Result<StreamPollRpc> parse_stream_poll_rpc(std::string_view body);
json::Result<StreamSendRpc> parse_stream_send_rpc(std::string_view body);
json::Result<StreamStopRpc> parse_stream_stop_rpc(std::string_view body);
json::Result<ClipboardWriteRpc> parse_clipboard_write_rpc(std::string_view body);
json::Result<InstallUpdateReq> parse_install_update_req(std::string_view body);
json::Result<Environment> parse_environment_body(std::string_view body);
json::Result<SetActiveEnvRpc> parse_set_active_env_rpc(std::string_view body);
json::Result<IdRpc> parse_id_rpc(std::string_view body);
json::Result<UpsertEnvVarRpc> parse_upsert_env_var_rpc(std::string_view body);
json::Result<SaveWorkspaceRpc> parse_save_workspace_rpc(std::string_view body);
json::Result<PatchWorkspaceRpc> parse_patch_workspace_rpc(std::string_view body);
json::Result<ImportTextRpc> parse_import_text_rpc(std::string_view body);
json::Result<ExportEnvRpc> parse_export_env_rpc(std::string_view body);
json::Result<ExportCollectionRpc> parse_export_collection_rpc(std::string_view body);
json::Result<ImportOpenApiRpc> parse_import_openapi_rpc(std::string_view body);
json::Result<CreateCollectionRpc> parse_create_collection_rpc(std::string_view body);
json::Result<RenameCollectionRpc> parse_rename_collection_rpc(std::string_view body);
json::Result<SaveRequestRpc> parse_save_request_rpc(std::string_view body);
json::Result<RenameColReqRpc> parse_rename_col_req_rpc(std::string_view body);
json::Result<DeleteColReqRpc> parse_delete_col_req_rpc(std::string_view body);
json::Result<CreateColFolderRpc> parse_create_col_folder_rpc(std::string_view body);
json::Result<RenameColFolderRpc> parse_rename_col_folder_rpc(std::string_view body);
json::Result<DeleteColFolderRpc> parse_delete_col_folder_rpc(std::string_view body);
json::Result<MoveCollectionItemRpc> parse_move_collection_item_rpc(std::string_view body);

}  // namespace tarmel::rpc
