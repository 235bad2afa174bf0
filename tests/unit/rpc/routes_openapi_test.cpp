// The file source of the OpenAPI import route, with the dialogs answered from a script.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "http_client/http_client.hpp"
#include "json/parse.hpp"
#include "platform/native_services.hpp"
#include "rpc/routes.hpp"
#include "rpc/user_files.hpp"
#include "runtime/runtime.hpp"

namespace tarmel::rpc {
namespace {

namespace fs = std::filesystem;

class OpenApiRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the string's own buffer is passed and
    // then holds the created directory's name.
    std::string tmpl = (fs::temp_directory_path() / "tarmel-openapi-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto paths = storage::StoragePaths::under(dir_ / "data");
    ASSERT_FALSE(storage::create_data_dirs(paths));
    state_ = std::make_shared<AppState>(paths, "token", "page", storage::StoredModel{});
    state_->http_client =
        std::make_shared<http_client::HttpClient>(rt_.executor(), rt_.blocking_pool());
    state_->blocking_pool = &rt_.blocking_pool();
    // The scripted dialogs take their answers from dialogs.txt in this directory, so a test writes
    // the answer with answer() before the call that opens the dialog.
    state_->native = platform::make_scripted_services(dir_ / "dialogs.txt");
    add_openapi_routes(table_, state_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The next dialog's answer: "choose <path>", "cancel" or "fail".
  void answer(const std::string& line) {
    // Append mode keeps the lines already written, so several answers queue in the order they were
    // added.
    std::ofstream(dir_ / "dialogs.txt", std::ios::app) << line << "\n";
  }

  fs::path write_file(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // Binary mode writes the bytes unchanged, so the lone \xE9 byte of the Latin-1 case reaches
    // the reader as written.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // Runs the async route to completion on the test runtime; every outcome, error or not, must come
  // back as status 200 with a JSON body.
  json::Value call(const std::string& body) {
    const RouteTable::Route* route = table_.find("POST", "/rpc/import/openapi");
    EXPECT_TRUE(route && route->async);
    Answer a = rt_.block_on(route->async(body));
    EXPECT_EQ(a.status, 200);
    auto v = json::parse_str(a.text());
    EXPECT_TRUE(v.ok()) << a.text();
    // A body that is not JSON gives an empty Value, so the caller's lookups then fail instead of
    // reading a moved-from result.
    return v.ok() ? std::move(v).value() : json::Value();
  }

  static std::string error_of(const json::Value& answer) {
    const json::Value* e = answer.get("error");
    // A missing or non-string "error" reads as "no error", so a mismatch still prints something
    // readable.
    return e && e->as_string() ? *e->as_string() : "no error";
  }

  fs::path dir_;
  runtime::Runtime rt_;
  std::shared_ptr<AppState> state_;
  RouteTable table_;
};

TEST_F(OpenApiRouteTest, PickedFileIsImportedWithTheTypedAddressAsSource) {
  fs::path file = write_file("spec.yaml",
                             "openapi: 3.0.0\ninfo: {title: Picked}\nservers: [{url: /api}]\n"
                             "paths: {/pets: {get: {}}}\n");
  answer("choose " + file.string());
  // Nobody listens on port 1: a fetch would fail, so success shows nothing was fetched.
  json::Value a = call(R"({"pick_file":true,"url":" http://127.0.0.1:1/spec ","content":"x"})");
  // A missing "ok" counts as false, and the failure message then carries the route's error.
  ASSERT_EQ(a.get("ok") ? *a.get("ok")->as_bool() : false, true) << error_of(a);
  EXPECT_EQ(*a.get("name")->as_string(), "Picked");
  const json::Value& env = a.get("environments")->as_array()->back();
  EXPECT_EQ(*env.get("variables")->at(0)->get("value")->as_string(), "http://127.0.0.1:1/api");
}

// The picked file goes through the reader the other import routes use, with its cap.
TEST_F(OpenApiRouteTest, FileFailuresAndClosedDialogs) {
  fs::path latin1 =
      write_file("latin1.json", "{\"openapi\":\"3.0.0\",\"info\":{\"title\":\"Caf\xE9\"}}");
  fs::path empty = write_file("empty.yaml", "");
  fs::path huge = write_file("huge.yaml", "");
  // One byte past the cap, so only the size check can reject it.
  fs::resize_file(huge, kMaxUserFileBytes + 1);  // sparse: nothing is written
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {latin1, "Không đọc được file: stream did not contain valid UTF-8"},
      {dir_ / "missing.yaml", "Không đọc được file: No such file or directory"},
      {dir_, "Không đọc được file: Is a directory"},
      {huge, "Không đọc được file: File too large"},
      {empty, "Nội dung OpenAPI / Swagger trống."},
  };
  for (const auto& c : cases) {
    // One answer is queued for each call, so each case's dialog picks its own path.
    answer("choose " + c.path.string());
    json::Value a = call(R"({"pick_file":true})");
    EXPECT_EQ(error_of(a), c.error) << c.path;
    EXPECT_FALSE(*a.get("ok")->as_bool());
  }

  const json::Value cancelled = json::Object{{"cancelled", true}};
  answer("cancel");
  EXPECT_EQ(call(R"({"pick_file":true})"), cancelled);
  answer("fail");
  // A dialog that fails is answered exactly like one the user closed.
  EXPECT_EQ(call(R"({"pick_file":true})"), cancelled);
  // Without a window the page is told to use its own file input.
  state_->native = platform::make_headless_services();
  const json::Value unavailable = json::Object{
      {"ok", false}, {"error", std::string(platform::kNoWindowDialogs)}, {"unavailable", true}};
  EXPECT_EQ(call(R"({"pick_file":true,"content":"openapi: 3.0.0"})"), unavailable);
  EXPECT_TRUE(state_->store.snapshot().collections.empty());
}

// A document whose body stops coming after the head: the route says the read timed out.
TEST_F(OpenApiRouteTest, DocumentThatStopsComingTimesOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The address was bound with port 0, so the kernel picked a free port; getsockname reads it back
  // for the URL.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Answers the head and a few bytes of 1,000, then holds the connection until the client
  // gives up.
  std::thread server([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    std::string got;
    // Reads until the blank line that ends the request head; the request has no body to wait for.
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // Content-Length promises 1,000 bytes but only ten follow, so the client keeps waiting for the
    // rest.
    const std::string part = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nopenapi: 3";
    (void)!::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    // Drains until the client closes its end, which happens only once its timeout gives up on the
    // body.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  });
  http_client::ClientSettings settings;
  // The 400 ms total limit ends the stalled read quickly.
  settings.total_timeout = std::chrono::milliseconds(400);
  state_->http_client =
      std::make_shared<http_client::HttpClient>(rt_.executor(), rt_.blocking_pool(), settings);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/spec";
  json::Value a = call(R"({"url":")" + url + R"("})");
  // The join returns once the server thread sees the client's close and stops draining.
  server.join();
  ::close(listener);
  EXPECT_EQ(error_of(a), "Lỗi đọc nội dung từ URL: operation timed out for url (" + url + ")");
}

}  // namespace
}  // namespace tarmel::rpc
