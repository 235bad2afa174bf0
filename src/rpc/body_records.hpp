/*
 * Declares the body records as plain structs with default member initializers, then gives each one
 * a field table by specializing json::RecordTraits. Each table entry ties a member pointer to its
 * key. Entries marked defaulted or optional name keys that a body may leave out, with the member
 * then keeping its initializer or staying empty; unmarked entries are keys the body must carry.
 * Adding a member means adding its entry too, and the entry's place in the table sets its position
 * in the array form.
 */
#pragma once
// The records that RPC bodies are read into, one per route (several routes share one), each
// described once as a field table. Field order matters for the positional (array) form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "model/collection.hpp"
#include "model/collection_json.hpp"
#include "model/history.hpp"
#include "model/history_json.hpp"
#include "model/json_fields.hpp"
#include "model/request.hpp"
#include "model/request_json.hpp"
#include "storage/tree_ops.hpp"

namespace tarmel::rpc {

// ---- send and cancel ----
struct SendRpcReq {
  // Names this send for a later CancelRpcReq with the same call_id; it is the key InFlightSends
  // takes.
  std::string call_id;
  ApiRequest request;
  // The page's ask: a large body comes apart from the answer (see BodyStash).
  bool body_apart = false;
};
struct ResponseBodyRpc {
  std::string ref;
};
struct CancelRpcReq {
  std::string call_id;
};

// ---- preview, code snippet, compare, cURL ----
struct PreviewRpcReq {
  ApiRequest request;
};
struct CodegenRpc {
  std::string lang;
  ApiRequest request;
  // Starts true and is marked defaulted, so leaving the key out gives true; only an explicit false
  // changes it.
  bool resolve_vars = true;
};
struct CompareEnvsRpc {
  ApiRequest request;
  // Both are marked optional: either id may be absent, and an absent one stays std::nullopt.
  std::optional<Uuid> env_a_id;
  std::optional<Uuid> env_b_id;
};
struct CurlParseRpc {
  std::string curl;
};
struct CurlExportRpc {
  ApiRequest request;
};

// ---- streams, clipboard, update ----
struct StreamStartRpc {
  std::string session_id;
  std::string kind;
  ApiRequest request;
};
struct StreamPollRpc {
  std::string session_id;
  // Starts at 0, but its entry carries no mark, so the key is still required; merged_text_from, by
  // contrast, may be left out and then stays empty.
  std::uint64_t after_seq = 0;
  // The bytes of the merged text the caller already has: only the rest is answered.
  std::optional<std::uint64_t> merged_text_from;
};
struct StreamSendRpc {
  std::string session_id;
  std::string message;
};
struct StreamStopRpc {
  std::string session_id;
};
struct ClipboardWriteRpc {
  std::string text;
};
struct InstallUpdateReq {
  std::string download_url;
  std::string sha256;
  std::string version;
  std::uint64_t size_bytes = 0;  // the manifest's package size when the page knows it
};

// ---- environments, history, workspace (the save route reads an Environment itself) ----
struct SetActiveEnvRpc {
  std::optional<Uuid> env_id;
};
struct IdRpc {
  Uuid id;
};
struct UpsertEnvVarRpc {
  std::string key;
  std::string value;
  // Marked defaulted: a variable is not secret unless the body says so.
  bool secret = false;
};
struct SaveWorkspaceRpc {
  std::vector<SavedWorkspaceTab> open_tabs;
  std::uint64_t active_tab_idx = 0;
  // The page's load and the save's number within it (see WorkspaceSaveOrder).
  std::optional<std::string> page_id;
  // Marked defaulted, so a save without seq reads as 0, while active_tab_idx above is unmarked
  // despite its initializer.
  std::uint64_t seq = 0;
};
struct WorkspaceBodyPatchRpc {
  // None of the five keys of a body patch is marked, so each patch entry must carry all of them;
  // in the array form they go tab, from, at, remove, insert.
  std::uint64_t tab = 0;
  std::uint64_t from = 0;
  std::uint64_t at = 0;
  std::uint64_t remove = 0;
  std::string insert;
};
struct PatchWorkspaceRpc {
  std::string page_id;
  std::uint64_t seq = 0;
  // seq and base_seq are both unmarked here, unlike seq in SaveWorkspaceRpc; `workspace` holds a
  // nested SaveWorkspaceRpc, which has its own table.
  std::uint64_t base_seq = 0;
  SaveWorkspaceRpc workspace;
  std::vector<WorkspaceBodyPatchRpc> bodies;
};

// ---- imports and exports ----
struct ImportTextRpc {
  std::optional<std::string> name;
  std::optional<std::string> content;
  // Starts false yet is unmarked, so an import body must name pick_file, while name and content
  // may be absent.
  bool pick_file = false;
};
struct ExportEnvRpc {
  Uuid env_id;
  std::string format;
  bool save_to_file = false;
};
struct ExportCollectionRpc {
  Uuid collection_id;
  std::string format;
  bool save_to_file = false;
};
struct ImportOpenApiRpc {
  bool pick_file = false;
  std::optional<std::string> url;
  std::optional<std::string> content;
  // Every entry of this record's table is marked, so an empty object is a complete body: no file
  // pick, no url or content, use_env_var true and no call_id.
  bool use_env_var = true;
  // Names the fetch of `url` for /rpc/cancel, as a send's call id does.
  std::optional<std::string> call_id;
};

// ---- collections, requests, folders (moves use storage's MoveCollectionItemRpc) ----
struct CreateCollectionRpc {
  std::string name;
};
struct RenameCollectionRpc {
  Uuid id;
  std::string name;
};
struct SaveRequestRpc {
  // Both this and new_collection_name may be absent; only request is required.
  std::optional<Uuid> collection_id;
  std::optional<std::string> new_collection_name;
  ApiRequest request;
};
struct RenameColReqRpc {
  Uuid collection_id;
  Uuid request_id;
  std::string new_name;
};
struct DeleteColReqRpc {
  Uuid collection_id;
  Uuid request_id;
};
struct CreateColFolderRpc {
  Uuid collection_id;
  // Marked defaulted, unlike folder_path in the rename and delete records, so a folder can be
  // created with parent_path left out.
  FolderPath parent_path;
  std::string name;
};
struct RenameColFolderRpc {
  Uuid collection_id;
  FolderPath folder_path;
  std::string new_name;
};
struct DeleteColFolderRpc {
  Uuid collection_id;
  FolderPath folder_path;
};
using storage::MoveCollectionItemRpc;

}  // namespace tarmel::rpc

namespace tarmel::json {

// R names the record inside the specialization, which is why the field<&R::member> arguments can
// be written without the namespace. #Type makes expecting the literal "struct " joined to the bare
// type name, as in "struct SendRpcReq". The specializations sit in tarmel::json, where
// RecordTraits is named, and the macro is undefined after the last table.
#define TARMEL_RPC_RECORD(Type, ...)                               \
  template <>                                                      \
  struct RecordTraits<tarmel::rpc::Type> {                         \
    using R = tarmel::rpc::Type;                                   \
    static constexpr std::string_view expecting = "struct " #Type; \
    static constexpr auto fields = json::fields(__VA_ARGS__);      \
  };

// MoveCollectionItemRpc names storage's type through the using-declaration, so its table
// specializes RecordTraits for storage::MoveCollectionItemRpc itself. As an example of the array
// form, the body ["s1", 5, 10] read as a StreamPollRpc fills session_id, after_seq and
// merged_text_from in that order.
TARMEL_RPC_RECORD(SendRpcReq, field<&R::call_id>("call_id"), field<&R::request>("request"),
                  field<&R::body_apart>("body_apart", defaulted))
TARMEL_RPC_RECORD(ResponseBodyRpc, field<&R::ref>("ref"))
TARMEL_RPC_RECORD(CancelRpcReq, field<&R::call_id>("call_id"))
TARMEL_RPC_RECORD(PreviewRpcReq, field<&R::request>("request"))
TARMEL_RPC_RECORD(CodegenRpc, field<&R::lang>("lang"), field<&R::request>("request"),
                  field<&R::resolve_vars>("resolve_vars", defaulted))
TARMEL_RPC_RECORD(CompareEnvsRpc, field<&R::request>("request"),
                  field<&R::env_a_id>("env_a_id", optional),
                  field<&R::env_b_id>("env_b_id", optional))
TARMEL_RPC_RECORD(CurlParseRpc, field<&R::curl>("curl"))
TARMEL_RPC_RECORD(CurlExportRpc, field<&R::request>("request"))
TARMEL_RPC_RECORD(StreamStartRpc, field<&R::session_id>("session_id"), field<&R::kind>("kind"),
                  field<&R::request>("request"))
TARMEL_RPC_RECORD(StreamPollRpc, field<&R::session_id>("session_id"),
                  field<&R::after_seq>("after_seq"),
                  field<&R::merged_text_from>("merged_text_from", defaulted))
TARMEL_RPC_RECORD(StreamSendRpc, field<&R::session_id>("session_id"), field<&R::message>("message"))
TARMEL_RPC_RECORD(StreamStopRpc, field<&R::session_id>("session_id"))
TARMEL_RPC_RECORD(ClipboardWriteRpc, field<&R::text>("text"))
TARMEL_RPC_RECORD(InstallUpdateReq, field<&R::download_url>("download_url"),
                  field<&R::sha256>("sha256"), field<&R::version>("version"),
                  field<&R::size_bytes>("size_bytes", defaulted))
TARMEL_RPC_RECORD(SetActiveEnvRpc, field<&R::env_id>("env_id", optional))
TARMEL_RPC_RECORD(IdRpc, field<&R::id>("id"))
TARMEL_RPC_RECORD(UpsertEnvVarRpc, field<&R::key>("key"), field<&R::value>("value"),
                  field<&R::secret>("secret", defaulted))
TARMEL_RPC_RECORD(SaveWorkspaceRpc, field<&R::open_tabs>("open_tabs"),
                  field<&R::active_tab_idx>("active_tab_idx"),
                  field<&R::page_id>("page_id", optional), field<&R::seq>("seq", defaulted))
TARMEL_RPC_RECORD(WorkspaceBodyPatchRpc, field<&R::tab>("tab"), field<&R::from>("from"),
                  field<&R::at>("at"), field<&R::remove>("remove"), field<&R::insert>("insert"))
TARMEL_RPC_RECORD(PatchWorkspaceRpc, field<&R::page_id>("page_id"), field<&R::seq>("seq"),
                  field<&R::base_seq>("base_seq"), field<&R::workspace>("workspace"),
                  field<&R::bodies>("bodies"))
TARMEL_RPC_RECORD(ImportTextRpc, field<&R::name>("name", optional),
                  field<&R::content>("content", optional), field<&R::pick_file>("pick_file"))
TARMEL_RPC_RECORD(ExportEnvRpc, field<&R::env_id>("env_id"), field<&R::format>("format"),
                  field<&R::save_to_file>("save_to_file", defaulted))
TARMEL_RPC_RECORD(ExportCollectionRpc, field<&R::collection_id>("collection_id"),
                  field<&R::format>("format"), field<&R::save_to_file>("save_to_file", defaulted))
TARMEL_RPC_RECORD(ImportOpenApiRpc, field<&R::pick_file>("pick_file", defaulted),
                  field<&R::url>("url", defaulted), field<&R::content>("content", defaulted),
                  field<&R::use_env_var>("use_env_var", defaulted),
                  field<&R::call_id>("call_id", defaulted))
TARMEL_RPC_RECORD(CreateCollectionRpc, field<&R::name>("name"))
TARMEL_RPC_RECORD(RenameCollectionRpc, field<&R::id>("id"), field<&R::name>("name"))
TARMEL_RPC_RECORD(SaveRequestRpc, field<&R::collection_id>("collection_id", optional),
                  field<&R::new_collection_name>("new_collection_name", optional),
                  field<&R::request>("request"))
TARMEL_RPC_RECORD(RenameColReqRpc, field<&R::collection_id>("collection_id"),
                  field<&R::request_id>("request_id"), field<&R::new_name>("new_name"))
TARMEL_RPC_RECORD(DeleteColReqRpc, field<&R::collection_id>("collection_id"),
                  field<&R::request_id>("request_id"))
TARMEL_RPC_RECORD(CreateColFolderRpc, field<&R::collection_id>("collection_id"),
                  field<&R::parent_path>("parent_path", defaulted), field<&R::name>("name"))
TARMEL_RPC_RECORD(RenameColFolderRpc, field<&R::collection_id>("collection_id"),
                  field<&R::folder_path>("folder_path"), field<&R::new_name>("new_name"))
TARMEL_RPC_RECORD(DeleteColFolderRpc, field<&R::collection_id>("collection_id"),
                  field<&R::folder_path>("folder_path"))
TARMEL_RPC_RECORD(MoveCollectionItemRpc, field<&R::item_type>("item_type"),
                  field<&R::source_collection_id>("source_collection_id"),
                  field<&R::request_id>("request_id", defaulted),
                  field<&R::folder_path>("folder_path", defaulted),
                  field<&R::target_collection_id>("target_collection_id"),
                  field<&R::target_folder_path>("target_folder_path", defaulted),
                  field<&R::before_request_id>("before_request_id", defaulted))

#undef TARMEL_RPC_RECORD

}  // namespace tarmel::json
