#include "storage/seed.hpp"

#include "model/rows.hpp"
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

}  // namespace

void seed_first_run(const StoragePaths& paths, StoredModel& model) {
  const std::string word(kSeedEngineWord);
  Environment demo =
      make_env("Demo Public API",
               {var("base_url", kSeedEchoOrigin, false), var("json_api", kSeedJsonApiOrigin, false),
                var("demo_token", "demo-quick-sample-key-7391", true)});
  Environment local = make_env("Localhost Dev", {var("base_url", "http://localhost:8080", false),
                                                 var("demo_token", "qa-sandbox-value", true)});

  ApiRequest list = new_request();
  list.name = "List Posts (GET + Params)";
  list.method = HttpMethod::GET;
  list.url = "{{json_api}}/posts";
  list.params = {KeyValue::make("_limit", "5")};
  list.headers = {KeyValue::make("Accept", "application/json")};
  list.extractors.clear();
  ensure_blank_rows(list);

  ApiRequest echo = new_request();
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
  quick.description = "Sample requests to test environment variables, JSON body, and Auth";
  quick.requests = {std::move(list), std::move(echo)};

  (void)save_collection(paths.collections_dir, quick, model.collections);
  model.collections.push_back(std::move(quick));
  for (Environment* e : {&demo, &local}) {
    (void)save_environment(paths.environments_dir, *e, model.environments);
    model.environments.push_back(std::move(*e));
  }
  model.workspace.active_env_id = model.environments.front().id;
  if (!model.workspace_file_kept) (void)save_workspace(paths, model.workspace);
}

}  // namespace tarmel::storage
