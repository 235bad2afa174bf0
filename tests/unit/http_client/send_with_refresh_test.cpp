/*
 * Checks send_with_auth_refresh, where a request may name a saved refresh request by id. That
 * login runs first when the token the request needs is missing or blank (a pre-flight), or once
 * after a 401, and then the request is sent again. ScriptedServer answers the login and API paths
 * from per-request scripts. FakeServices holds the saved requests, an optional environment that
 * extractors upsert into, and a history list. The table test walks the call orders this produces,
 * and the remaining tests cover the resent token, self or unknown refresh ids, which texts the
 * pre-flight reads, extractors on the final response, a large body and failure texts.
 */
#include "http_client/send_with_refresh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <mutex>

#include "http_client/io_runner.hpp"
#include "http_client/local_server.hpp"

namespace tarmel::http_client {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::http_answer;
using testing::IoRunner;
using ::testing::IsEmpty;
using testing::LocalServer;
using testing::SeenRequest;
using ::testing::StartsWith;

// A login endpoint and an API endpoint that answer from a script, one entry per request:
// a status line tail ("200 OK") or "drop" (the connection closes without an answer). When
// a script runs out, "200 OK". Login answers carry {"token":"fresh"} (a 304 has no body).
class ScriptedServer {
 public:
  // server_ is declared last, so it starts after the scripts and mutex its handler uses and is
  // destroyed before them.
  ScriptedServer(std::deque<std::string> login, std::deque<std::string> api)
      : login_(std::move(login)),
        api_(std::move(api)),
        server_([this](const SeenRequest& q) { return answer(q); }) {}

  std::string url(const std::string& path) const { return server_.url(path); }
  // The paths the server was asked for, in order.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const auto& q : server_.requests()) out.push_back(q.target());
    return out;
  }
  std::vector<SeenRequest> requests() const { return server_.requests(); }

 private:
  Answer answer(const SeenRequest& q) {
    // The lock serializes the reads and pops of both scripts across handler calls.
    std::lock_guard lock(mu_);
    auto& script = q.target() == "/login" ? login_ : api_;
    // An empty script answers 200 OK without consuming any entry.
    std::string next = script.empty() ? "200 OK" : script.front();
    if (!script.empty()) script.pop_front();
    // A "drop" entry sends no answer text and closes the connection.
    if (next == "drop") return Answer{"", true};
    std::string body = q.target() == "/login" ? R"({"token":"fresh"})" : "{}";
    // A 304 carries no body, so a refresh answered 304 leaves no token to extract.
    if (next.rfind("304", 0) == 0) body.clear();
    // Every exchange on a connection of its own, so that a "drop" always fails the same way
    // (a reused connection that closes without an answer has a text of its own).
    return Answer{http_answer(next, body, {"Content-Type: application/json", "Connection: close"}),
                  true};
  }

  std::mutex mu_;
  std::deque<std::string> login_, api_;
  LocalServer server_;
};

// The stored model reduced to what a send touches.
class FakeServices final : public SendServices {
 public:
  explicit FakeServices(HttpClient& client) : client_(client) {}

  HttpClient& client() override { return client_; }
  // A linear search by id, returning the match by value.
  std::optional<ApiRequest> find_saved_request(const Uuid& id) override {
    for (const auto& r : saved) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }
  std::optional<Environment> active_environment() override { return env; }
  std::vector<ExtractedVar> upsert_env_vars(const std::vector<ExtractorMatch>& matches) override {
    // Extraction with no active environment first creates one named "Local" to hold the values.
    if (!env) env = Environment::make("Local");
    std::vector<ExtractedVar> out;
    for (const auto& m : matches) {
      auto it = std::find_if(env->variables.begin(), env->variables.end(),
                             [&](const EnvVar& v) { return v.key == m.variable; });
      // A new key is appended as enabled, with the match's secret flag. An existing key only gets
      // its value replaced and keeps its enabled and secret flags.
      if (it == env->variables.end()) {
        env->variables.push_back({true, m.variable, m.value, m.secret});
      } else {
        it->value = m.value;
      }
      // One entry per match, in match order, whether the key was added or updated.
      out.push_back({m.variable, m.value, m.secret});
    }
    return out;
  }
  void push_history_entry(const ApiRequest& request, const ResponseRecord& response) override {
    // Records "name status", e.g. "Login 200", so the tests can check entries by prefix.
    history.push_back(request.name + " " + std::to_string(response.status));
  }

  std::vector<ApiRequest> saved;
  std::optional<Environment> env;
  std::vector<std::string> history;

 private:
  HttpClient& client_;
};

Environment env_with(std::vector<EnvVar> vars) {
  Environment e = Environment::make("Test");
  e.variables = std::move(vars);
  return e;
}

class SendWithRefresh : public ::testing::Test {
 protected:
  ApiRequest login(const ScriptedServer& s) {
    ApiRequest r;
    r.id = Uuid::new_v4();
    r.name = "Login";
    r.method = HttpMethod::POST;
    r.url = s.url("/login");
    // An enabled body extractor that reads "token" into the secret variable token; the scripted
    // login body yields "fresh".
    r.extractors = {{true, ExtractorSource::body, "token", "token", true}};
    return r;
  }
  // GET /api with "Authorization: Bearer {{token}}" and the refresh request named.
  ApiRequest api(const ScriptedServer& s, const ApiRequest& refresh) {
    ApiRequest r;
    r.id = Uuid::new_v4();
    r.name = "Api";
    r.url = s.url("/api");
    // This placeholder is what makes the pre-flight look for token in the environment.
    r.auth = AuthConfig::Bearer{"{{token}}"};
    r.on_401_refresh_request_id = refresh.id;
    return r;
  }
  Result<SendOutcome> send(ApiRequest request) {
    return io_.run(send_with_auth_refresh(services_, std::move(request)));
  }

  boost::asio::thread_pool pool_{2};
  IoRunner io_;
  HttpClient client_{io_.executor(), pool_};
  // Replaced for each table row, so that history and environment start empty.
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>(client_);
};

// A non-blank token skips the pre-flight. kBlankToken holds only spaces, which count as blank.
const Environment kStale = env_with({{true, "token", "stale", false}});
const Environment kBlankToken = env_with({{true, "token", "  ", false}});

struct ExchangeCase {
  const char* name;
  std::optional<Environment> env;
  std::deque<std::string> login, api;
  std::vector<std::string> log;  // paths asked for, in order
  std::uint16_t final_status;
  bool refreshed;              // refreshed_via "POST Login" and one history entry
  // A row that leaves this out takes refreshed's value, which is initialized just before it. Only
  // the 304 row sets the two apart.
  bool extracted = refreshed;  // the refresh wrote the token
};

TEST_F(SendWithRefresh, ExchangeTable) {
  // Read from the rows: a refresh answered 200, 304 or 500 is accepted, while one answered 403 or
  // not at all is dropped. After an accepted refresh a 401 starts no second one, but a pre-flight
  // that got no answer still leaves the 401 refresh available.
  const std::vector<ExchangeCase> cases = {
      {"no pre-flight, no 401", kStale, {}, {"200 OK"}, {"/api"}, 200, false},
      {"pre-flight with no environment",
       std::nullopt,
       {"200 OK"},
       {},
       {"/login", "/api"},
       200,
       true},
      {"pre-flight for a blank value; a 500 is accepted",
       kBlankToken,
       {"500 Internal Server Error"},
       {},
       {"/login", "/api"},
       200,
       true},
      {"accepted pre-flight: a 401 starts no second refresh",
       std::nullopt,
       {"500 Internal Server Error"},
       {"401 Unauthorized"},
       {"/login", "/api"},
       401,
       true},
      {"401, refresh 200, again",
       kStale,
       {"200 OK"},
       {"401 Unauthorized", "200 OK"},
       {"/api", "/login", "/api"},
       200,
       true},
      {"pre-flight without answer, 401, refresh, again",
       std::nullopt,
       {"drop", "200 OK"},
       {"401 Unauthorized", "200 OK"},
       {"/login", "/api", "/login", "/api"},
       200,
       true},
      {"401, refresh 304 is accepted",
       kStale,
       {"304 Not Modified"},
       {"401 Unauthorized", "401 Unauthorized"},
       {"/api", "/login", "/api"},
       401,
       true,
       false},
      {"401, refresh 403 is dropped",
       kStale,
       {"403 Forbidden"},
       {"401 Unauthorized"},
       {"/api", "/login"},
       401,
       false},
      {"401, refresh without answer",
       kStale,
       {"drop"},
       {"401 Unauthorized"},
       {"/api", "/login"},
       401,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.login, c.api);
    services_ = std::make_shared<FakeServices>(client_);
    services_->env = c.env;
    services_->saved = {login(server)};
    // Each row gets a fresh server and fresh services, with the login saved so the api's refresh
    // id finds it.
    auto out = send(api(server, services_->saved[0]));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_THAT(server.log(), ElementsAreArray(c.log));
    EXPECT_EQ(out->response.status, c.final_status);
    // An accepted refresh names itself as method plus name and adds one history entry. The api
    // send itself adds none.
    if (c.refreshed) {
      EXPECT_EQ(out->refreshed_via, "POST Login");
      ASSERT_EQ(services_->history.size(), 1U);
      EXPECT_THAT(services_->history[0], StartsWith("Login "));
    } else {
      EXPECT_EQ(out->refreshed_via, std::nullopt);
      EXPECT_THAT(services_->history, IsEmpty());
    }
    if (c.extracted) {
      EXPECT_THAT(out->extracted, ElementsAre(ExtractedVar{"token", "fresh", true}));
    } else {
      EXPECT_THAT(out->extracted, IsEmpty());
    }
  }
}

TEST_F(SendWithRefresh, SendAfterRefreshCarriesTheNewToken) {
  ScriptedServer server({"200 OK"}, {"401 Unauthorized", "200 OK"});
  services_->env = kStale;
  services_->saved = {login(server)};
  auto out = send(api(server, services_->saved[0]));
  ASSERT_TRUE(out.ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3U);
  // The first send used the stale value, and the resend read the token the refresh wrote.
  EXPECT_THAT(seen[0].header_values("Authorization"), ElementsAre("Bearer stale"));
  EXPECT_THAT(seen[2].header_values("Authorization"), ElementsAre("Bearer fresh"));
}

TEST_F(SendWithRefresh, RefreshIdOfItselfOrOfNothingSendsOnce) {
  ScriptedServer server({}, {"401 Unauthorized", "401 Unauthorized"});
  services_->saved = {login(server)};
  ApiRequest self = api(server, services_->saved[0]);
  // The request names itself as its refresh and is saved, so the lookup succeeds. It is still sent
  // once, and the 401 is returned.
  self.on_401_refresh_request_id = self.id;
  services_->saved.push_back(self);  // saved, so the lookup would find it
  auto out = send(self);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->response.status, 401);

  ApiRequest unknown = api(server, services_->saved[0]);
  // An id that no saved request has also gives one send, with no refresh and no history.
  unknown.on_401_refresh_request_id = Uuid::new_v4();
  out = send(unknown);
  ASSERT_TRUE(out.ok());
  EXPECT_THAT(server.log(), ElementsAre("/api", "/api"));
  EXPECT_THAT(services_->history, IsEmpty());
}

TEST_F(SendWithRefresh, PreflightReadsOnlyTheTestedTexts) {
  ScriptedServer server({}, {});
  services_->saved = {login(server)};
  // A placeholder only in a url-encoded row, a multipart row or a disabled header row.
  ApiRequest r = api(server, services_->saved[0]);
  // With no auth and no environment, the token is missing, but the placeholder appears only in
  // texts the pre-flight does not read.
  r.auth = AuthConfig::None{};
  r.body.body_type = BodyType::form_url_encoded;
  r.body.url_encoded = {KeyValue::make("t", "{{token}}")};
  r.body.multipart = {FormField{true, "t", "{{token}}", false}};
  r.headers = {KeyValue{false, "X-Token", "{{token}}", ""}};
  auto out = send(r);
  ASSERT_TRUE(out.ok());
  EXPECT_THAT(server.log(), ElementsAre("/api"));
  // The same placeholder in an enabled header row calls for the refresh first.
  r.headers[0].enabled = true;
  out = send(r);
  ASSERT_TRUE(out.ok());
  // The log still holds the first send's /api, then the pre-flight login and the api.
  EXPECT_THAT(server.log(), ElementsAre("/api", "/login", "/api"));
}

TEST_F(SendWithRefresh, OwnExtractorsRunOnTheFinalResponseWhateverItsStatus) {
  ScriptedServer server({"403 Forbidden"}, {"401 Unauthorized"});
  services_->env = kStale;
  services_->saved = {login(server)};
  ApiRequest r = api(server, services_->saved[0]);
  // A status extractor needs no path. It runs on the final 401 even though the 403 refresh was
  // dropped.
  r.extractors = {{true, ExtractorSource::status, "", "last_status", false}};
  auto out = send(r);
  ASSERT_TRUE(out.ok());
  EXPECT_THAT(out->extracted, ElementsAre(ExtractedVar{"last_status", "401", false}));
  // The new key is appended after token, so it is the last variable.
  EXPECT_EQ(services_->env->variables.back().value, "401");
}

// A body too large to read in the send's own task is read beside it, and the response the
// send gives is the whole of it.
TEST_F(SendWithRefresh, ExtractorsReadALargeBodyAndTheResponseStaysWhole) {
  // About 600 KiB of padding sits ahead of the token, so "$.token" must read to the end of the
  // body.
  const std::string body = R"({"pad":")" + std::string(600 * 1024, 'p') + R"(","token":"t-1"})";
  LocalServer server([&](const SeenRequest&) {
    return Answer{http_answer("200 OK", body, {"Content-Type: application/json"})};
  });
  ApiRequest r;
  r.url = server.url("/big");
  r.extractors = {{true, ExtractorSource::body, "$.token", "token", false},
                  {true, ExtractorSource::status, "", "status", false}};
  auto out = send(r);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_THAT(out->extracted, ElementsAre(ExtractedVar{"token", "t-1", false},
                                          ExtractedVar{"status", "200", false}));
  // Using EXPECT_TRUE keeps a failure from printing the large body.
  EXPECT_TRUE(out->response.body_raw == body);
  EXPECT_EQ(out->response.size_bytes, body.size());
  EXPECT_TRUE(out->response.is_json);
}

TEST_F(SendWithRefresh, FailuresEndTheSendWithThePipelineText) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/";
  ApiRequest plain;
  plain.url = refused;
  auto out = send(plain);
  ASSERT_FALSE(out.ok());
  // The pipeline's error text passes through unchanged.
  EXPECT_EQ(out.error(), "Connection failed: error sending request for url (" + refused + ")");

  // The send after an accepted refresh fails: the first 401 is dropped with it, while the
  // refresh's own effects stay.
  ScriptedServer server({"200 OK"}, {"401 Unauthorized", "drop"});
  services_->env = kStale;
  services_->saved = {login(server)};
  out = send(api(server, services_->saved[0]));
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error(), StartsWith("HTTP error: error sending request"));
  // The refresh's history entry and the token it wrote remain even though the send failed.
  EXPECT_THAT(services_->history, ElementsAre("Login 200"));
  EXPECT_EQ(services_->env->variables[0].value, "fresh");
}

}  // namespace
}  // namespace tarmel::http_client
