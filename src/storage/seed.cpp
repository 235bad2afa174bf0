#include "storage/seed.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "model/rows.hpp"
#include "storage/file_io.hpp"
#include "storage/record_files.hpp"

namespace tarmel::storage {
namespace {

EnvVar var(std::string_view key, std::string_view value, bool secret) {
  EnvVar v;
  v.key = key;
  v.value = value;
  v.secret = secret;
  return v;
}

Environment make_env(std::string_view name, std::vector<EnvVar> vars) {
  Environment e = Environment::make(name);
  vars.push_back(EnvVar{});  // the editing form's blank row
  e.variables = std::move(vars);
  return e;
}

// The ids of every seeded record, in the marker's order.
struct SeedIds {
  Uuid demo, local, list, echo, collection;
};

// The marker holds the ids as a JSON array of texts.
std::string marker_text(const SeedIds& ids) {
  std::string out = "[";
  for (const Uuid* id : {&ids.demo, &ids.local, &ids.list, &ids.echo, &ids.collection}) {
    if (out.size() > 1) out += ", ";
    out += '"' + id->to_string() + '"';
  }
  return out + "]\n";
}

std::optional<SeedIds> read_marker(std::string_view text) {
  std::vector<Uuid> ids;
  for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
    std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto id = Uuid::parse(text.substr(open + 1, close - open - 1));
    if (!id) return std::nullopt;
    ids.push_back(*id);
    open = text.find('"', close + 1);
  }
  if (ids.size() != 5) return std::nullopt;
  return SeedIds{ids[0], ids[1], ids[2], ids[3], ids[4]};
}

std::filesystem::path marker_path(const StoragePaths& paths) {
  return paths.data_dir / std::string(kSeedMarker);
}

// Builds the seeded records with the given ids and writes those `model` lacks.
void write_seed(const StoragePaths& paths, StoredModel& model, const SeedIds& ids) {
  const std::string word(kSeedEngineWord);
  Environment demo =
      make_env("Demo Public API",
               {var("base_url", kSeedEchoOrigin, false), var("json_api", kSeedJsonApiOrigin, false),
                var("demo_token", "demo-quick-sample-key-7391", true)});
  demo.id = ids.demo;
  Environment local = make_env("Localhost Dev", {var("base_url", "http://localhost:8080", false),
                                                 var("demo_token", "qa-sandbox-value", true)});
  local.id = ids.local;

  ApiRequest list = new_request();
  list.id = ids.list;
  list.name = "List Posts (GET + Params)";
  list.method = HttpMethod::GET;
  list.url = "{{json_api}}/posts";
  list.params = {KeyValue::make("_limit", "5")};
  list.headers = {KeyValue::make("Accept", "application/json")};
  list.extractors.clear();
  ensure_blank_rows(list);

  ApiRequest echo = new_request();
  echo.id = ids.echo;
  echo.name = "Echo JSON + Bearer Auth";
  echo.method = HttpMethod::POST;
  echo.url = "{{base_url}}/post";
  echo.params.clear();
  echo.headers = {KeyValue::make("X-Client", "tarmel-" + word)};
  echo.auth = AuthConfig::Bearer{"{{demo_token}}"};
  echo.body.body_type = BodyType::json;
  echo.body.raw = "{\n  \"app\": \"tarmel\",\n  \"engine\": \"" + word + "\",\n  \"fast\": true\n}";
  echo.extractors.clear();
  ensure_blank_rows(echo);

  Collection quick = Collection::make("Quick Start Examples");
  quick.id = ids.collection;
  quick.description = "Sample requests to test environment variables, JSON body, and Auth";
  quick.requests = {std::move(list), std::move(echo)};

  auto has = [](const auto& records, const Uuid& id) {
    return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.id == id; });
  };
  if (!has(model.collections, quick.id)) {
    (void)save_collection(paths.collections_dir, quick, model.collections);
    model.collections.push_back(std::move(quick));
  }
  for (Environment* e : {&demo, &local}) {
    if (has(model.environments, e->id)) continue;
    (void)save_environment(paths.environments_dir, *e, model.environments);
    model.environments.push_back(std::move(*e));
  }
  auto& active = model.workspace.active_env_id;
  if (!active || !has(model.environments, *active)) active = ids.demo;
  if (!model.workspace_file_kept) (void)save_workspace(paths, model.workspace);
}

}  // namespace

void seed_first_run(const StoragePaths& paths, StoredModel& model) {
  const SeedIds ids{Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4(), Uuid::new_v4()};
  // Without the marker on disk a crash could leave half a seed that is never completed;
  // when it cannot be written the files most likely cannot be either, and the seed is
  // then kept in memory as before.
  const bool marked = !write_file_atomic(marker_path(paths), marker_text(ids));
  write_seed(paths, model, ids);
  if (marked) (void)remove_file_durable(marker_path(paths));
}

bool finish_pending_seed(const StoragePaths& paths, StoredModel& model) {
  const std::filesystem::path marker = marker_path(paths);
  ReadResult r = read_whole_file(marker, 4096);
  if (r.status == ReadStatus::missing) return false;
  std::optional<SeedIds> ids;
  if (r.status == ReadStatus::ok) ids = read_marker(r.bytes);
  if (!ids) {
    // Not a marker this program wrote: left alone, and the start goes on as if absent.
    return false;
  }
  write_seed(paths, model, *ids);
  (void)remove_file_durable(marker);
  return true;
}

}  // namespace tarmel::storage
