// Collection and environment import and export: text from the page or a picked file in,
// text to the page or a chosen file out. The converters are pure; the dialogs, the file
// reads and writes run on the blocking pool, and no lock is held while they run.
// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "base/slug.hpp"
#include "base/text.hpp"
#include "exporter/collection_export.hpp"
#include "exporter/environment_export.hpp"
#include "importer/collection_import.hpp"
#include "importer/environment_import.hpp"
#include "json/utf8.hpp"
#include "model/rows.hpp"
#include "rpc/body_readers.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/routes.hpp"
#include "rpc/user_files.hpp"

namespace tarmel::rpc {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kNoCollection = "Không tìm thấy Collection";
constexpr std::string_view kNoEnvironment = "Không tìm thấy Environment";
constexpr std::string_view kPickedEnvFallbackName = "Imported Env";

// The first record of `list` with `id`, or null.
template <class T>
const T* find_by_id(const std::vector<T>& list, const Uuid& id) {
  for (const auto& record : list) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

// A copy of the first record of `list` with `id`.
template <class T>
std::optional<T> copy_by_id(const std::vector<T>& list, const Uuid& id) {
  if (const T* record = find_by_id(list, id)) return record->clone();
  return std::nullopt;
}

Answer failure(std::string_view error) {
  return JsonAnswer().boolean("ok", false).text("error", error).finish();
}

// The text of a picked file, or the answer that ends the route (cancelled, no window,
// unreadable file).
struct PickedText {
  std::optional<Answer> answer;
  std::filesystem::path path;
  std::string text;
};

asio::awaitable<PickedText> pick_and_read(AppState& state, platform::DialogSpec spec) {
  PickedText out;
  DialogStep step = co_await run_dialog_step(state, std::move(spec));
  if (step.unavailable) {
    out.answer = unavailable_answer(*step.unavailable);
    co_return out;
  }
  if (!step.path) {
    out.answer = cancelled_answer();
    co_return out;
  }
  auto text = co_await read_user_file(state, *step.path);
  if (!text) {
    out.answer = failure(std::string(kReadFailedPrefix) + text.error());
    co_return out;
  }
  out.path = std::move(*step.path);
  out.text = std::move(*text);
  co_return out;
}

// Either the content and file name for the page, or the save dialog and the write.
asio::awaitable<Answer> deliver_export(AppState& state, bool save_to_file, std::string content,
                                       std::string filename, platform::DialogSpec spec,
                                       std::string_view file_suffix) {
  if (!save_to_file) {
    // Room for the escaped content up front: a document of many megabytes is not copied
    // again and again as the answer grows.
    co_return JsonAnswer()
        .reserve(content.size() + content.size() / 4 + filename.size() + 64)
        .boolean("ok", true)
        .text("content", content)
        .text("filename", filename)
        .finish();
  }
  DialogStep step = co_await run_dialog_step(state, std::move(spec));
  if (step.unavailable) co_return unavailable_answer(*step.unavailable);
  if (!step.path) co_return cancelled_answer();
  content += file_suffix;
  if (auto error = co_await write_user_file(state, *step.path, std::move(content))) {
    co_return failure(std::string(kWriteFailedPrefix) + *error);
  }
  co_return JsonAnswer()
      .boolean("ok", true)
      .text("saved_path", display_path(*step.path))
      .text("filename", filename)
      .finish();
}

asio::awaitable<Answer> import_collection_route(AppState& state, std::string_view body) {
  auto req = parse_import_text_rpc(body);
  if (!req) co_return invalid_json();
  std::string text;
  if (req->pick_file) {
    PickedText picked = co_await pick_and_read(state, platform::pick_collection_file_spec());
    if (picked.answer) co_return std::move(*picked.answer);
    text = std::move(picked.text);
  } else {
    text = req->content.value_or("");
  }
  auto imported = importer::import_collection(text);
  if (!imported) co_return failure(imported.error());
  const Uuid id = imported->id;
  const std::string name = imported->name;
  const std::uint64_t count = imported->requests.size();
  storage::CollectionList list;
  if (auto error = state.store.add_collection(std::move(*imported), &list)) {
    co_return failure(*error);
  }
  co_return JsonAnswer()
      .boolean("ok", true)
      .collections(list)
      .uuid("collection_id", id)
      .text("name", name)
      .u64("count", count)
      .finish();
}

asio::awaitable<Answer> export_collection_route(AppState& state, std::string_view body) {
  auto req = parse_export_collection_rpc(body);
  if (!req) co_return invalid_json();
  const bool native = eq_ignore_ascii_case(req->format, "tarmel");
  // Written from the stored collection under the store's lock (pure work, no waiting), so
  // the collection is not copied first.
  struct Exported {
    std::string content;
    std::string filename;
  };
  auto found =
      state.store.read_model([&](const storage::StoredModel& m) -> std::optional<Exported> {
        const Collection* c = find_by_id(m.collections, req->collection_id);
        if (!c) return std::nullopt;
        return Exported{native ? exporter::export_native_collection(*c)
                               : exporter::export_postman_collection(*c),
                        export_file_name(c->name, "collection",
                                         native ? ".tarmel.json" : ".postman_collection.json")};
      });
  if (!found) co_return failure(kNoCollection);
  auto spec = platform::save_collection_file_spec(found->filename);
  co_return co_await deliver_export(state, req->save_to_file, std::move(found->content),
                                    std::move(found->filename), std::move(spec), "\n");
}

asio::awaitable<Answer> import_env_route(AppState& state, std::string_view body) {
  auto req = parse_import_text_rpc(body);
  if (!req) co_return invalid_json();
  std::string name;
  std::string text;
  if (req->pick_file) {
    PickedText picked = co_await pick_and_read(state, platform::pick_env_file_spec());
    if (picked.answer) co_return std::move(*picked.answer);
    // The whole file name, extension included.
    const std::string file_name = picked.path.filename().native();
    name = json::is_valid_utf8(file_name) && !file_name.empty()
               ? file_name
               : std::string(kPickedEnvFallbackName);
    text = std::move(picked.text);
  } else {
    name = req->name.value_or(std::string(importer::kDefaultDotenvName));
    text = req->content.value_or("");
  }
  auto imported = importer::import_environment(text, name);
  if (!imported) co_return failure(imported.error());
  Environment env = std::move(*imported);
  const Uuid id = env.id;
  const std::string env_name = env.name;
  std::vector<Environment> list;
  std::optional<Uuid> active;
  storage::SaveError workspace_error;
  storage::SaveError error = state.store.transact([&](storage::Store::Txn& txn) {
    if (auto err = txn.save_environment(env)) return err;
    ensure_blank_variable_row(env);
    txn.model.environments.push_back(std::move(env));
    // The import stands even when this write fails (the one that was active stays so); the
    // answer says so.
    workspace_error = txn.set_active_environment(id);
    list = txn.model.environments;
    active = txn.model.workspace.active_env_id;
    return storage::SaveError{};
  });
  if (error) co_return failure(*error);
  co_return JsonAnswer()
      .boolean("ok", true)
      .environments(list)
      .optional_uuid("active_env_id", active)
      .text("name", env_name)
      .save_error(workspace_error)
      .finish();
}

asio::awaitable<Answer> export_env_route(AppState& state, std::string_view body) {
  auto req = parse_export_env_rpc(body);
  if (!req) co_return invalid_json();
  auto found = state.store.read_model(
      [&](const storage::StoredModel& m) { return copy_by_id(m.environments, req->env_id); });
  if (!found) co_return failure(kNoEnvironment);
  const bool dotenv = eq_ignore_ascii_case(req->format, "dotenv");
  std::string content =
      dotenv ? exporter::export_dotenv(*found) : exporter::export_postman_environment(*found);
  std::string filename =
      export_file_name(found->name, "environment", dotenv ? ".env" : ".postman_environment.json");
  auto spec = platform::save_env_file_spec(filename, dotenv);
  co_return co_await deliver_export(state, req->save_to_file, std::move(content),
                                    std::move(filename), std::move(spec), "");
}

}  // namespace

// The route table outlives every call, and with it the state the handlers hold.
void add_transfer_routes(RouteTable& table, const std::shared_ptr<AppState>& state) {
  table.add_async("POST", "/rpc/import/collection",
                  [state](std::string_view body) { return import_collection_route(*state, body); });
  table.add_async("POST", "/rpc/export/collection",
                  [state](std::string_view body) { return export_collection_route(*state, body); });
  table.add_async("POST", "/rpc/import/env",
                  [state](std::string_view body) { return import_env_route(*state, body); });
  table.add_async("POST", "/rpc/export/env",
                  [state](std::string_view body) { return export_env_route(*state, body); });
}

}  // namespace tarmel::rpc
