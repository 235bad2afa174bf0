// The exported command run by the real curl against a loopback listener: the multipart body
// curl sends is the one the send writes for the same fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "curl/export.hpp"
#include "http_client/multipart_body.hpp"

namespace tarmel::curl {
namespace {

// Owns one descriptor and closes it on destruction when it is non-negative; copying is deleted so
// no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes one request on `listener` and answers 200; the request's bytes, or "" on a failure
// (a receive waits at most 30 s).
std::string take_one_request(int listener) {
  Fd conn(::accept(listener, nullptr, nullptr));
  // A failed accept gives the empty result the caller's comparison then rejects.
  if (conn.get() < 0) return "";
  timeval wait{30, 0};
  ::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string in;
  char buf[4096];
  // Stays npos until the header block ends and a Content-Length lies before that end; then it
  // holds the whole request's size. For example, a blank line found at 100 and a length of 250
  // give 100 + 4 + 250 = 354. The 16 skips "Content-Length: ", and stoul stops at the following
  // \r. A request with no Content-Length reads on until recv fails or times out, giving "".
  std::size_t want = std::string::npos;
  while (want == std::string::npos || in.size() < want) {
    const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    if (n <= 0) return "";
    in.append(buf, static_cast<std::size_t>(n));
    const std::size_t head_end = in.find("\r\n\r\n");
    const std::size_t length = in.find("Content-Length: ");
    if (want == std::string::npos && head_end != std::string::npos && length < head_end) {
      want = head_end + 4 + std::stoul(in.substr(length + 16));
    }
  }
  // An empty 200 answer with Connection: close lets curl finish with exit status 0; MSG_NOSIGNAL
  // keeps an already closed peer from raising SIGPIPE.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::send(conn.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
  return in;
}

TEST(CurlExportRun, FieldNamesHoldingEqualsSignsSendTheSendsBody) {
  if (!std::filesystem::exists("/usr/bin/curl")) GTEST_SKIP() << "no curl to run the command";
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the system picks a free port, which getsockname then
  // reads back into addr.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  timeval wait{30, 0};
  ::setsockopt(listener.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  ApiRequest r;
  r.method = HttpMethod::POST;
  r.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  r.body.body_type = BodyType::multipart;
  // The names hold '=', quotes and backslashes, and the values start with '@' or '<' or carry
  // ";type=" text, all of which curl's -F syntax would otherwise treat specially.
  r.body.multipart = {
      FormField::text("a=b", "c"),
      FormField::text("=lead", "@/etc/passwd"),
      FormField::text("k\"q\\=", " sp;type=x "),
      FormField::text("x=y", ""),
      FormField::text("plain", "v=w"),
      FormField::text("n=", "<in\n\"(q)\"\\"),
  };
  Result<std::string> command = export_curl(r, nullptr);
  ASSERT_TRUE(command.ok()) << command.error();
  // The command must contain the form the exporter uses for a name holding '='.
  EXPECT_NE(command->find("-F '=\"c\";headers="), std::string::npos) << *command;

  // The accepting side runs on its own thread, started before popen, because pclose waits for curl
  // to exit, and curl waits for the answer.
  auto taken = std::async(std::launch::async, take_one_request, listener.get());
  FILE* run = ::popen((*command + " -s -o /dev/null").c_str(), "r");
  ASSERT_NE(run, nullptr);
  const int status = ::pclose(run);
  const std::string request = taken.get();
  EXPECT_EQ(status, 0);

  const std::string type = "Content-Type: multipart/form-data; boundary=";
  const std::size_t at = request.find(type);
  ASSERT_NE(at, std::string::npos) << request;
  const std::size_t boundary_start = at + type.size();
  // The boundary comes from curl's own Content-Type header, so the expected body can be written
  // with the same boundary.
  const std::string boundary =
      request.substr(boundary_start, request.find("\r\n", boundary_start) - boundary_start);
  std::vector<http_client::MultipartPart> parts;
  // Each part gets the field's key and value and no file name, mirroring the text fields sent.
  for (const FormField& f : r.body.multipart) parts.push_back({f.key, std::nullopt, f.value});
  // Everything after the first blank line; take_one_request stops at Content-Length, so this is
  // exactly the body.
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, http_client::write_multipart_body(parts, boundary));
}

}  // namespace
}  // namespace tarmel::curl
