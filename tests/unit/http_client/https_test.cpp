// HTTPS against a local server whose certificate comes from a CA made for the test.

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <fstream>

#include "http_client/child_process.hpp"
#include "http_client/http_engine.hpp"
#include "http_client/io_runner.hpp"
#include "http_client/local_server.hpp"
#include "http_client/send_pipeline.hpp"

namespace tarmel::http_client {
namespace {

using testing::ChildProcess;
using testing::IoRunner;
using testing::run_command;
using testing::TempDir;

constexpr const char* kServerScript = R"(
import http.server, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        b = b"secure"
        self.send_response(200)
        self.send_header("Content-Length", str(len(b)))
        self.end_headers()
        self.wfile.write(b)
    def log_message(self, *a):
        pass
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)";

// A CA, a server certificate for the name "localhost" only (no IP address), and a Python
// TLS server using it, shared by the tests of this file.
class HttpsTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. Any failure leaves ok_ false, so SetUp skips every test instead
  // of letting each one fail on a missing server.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string d = dir_->path();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\n";
    std::ofstream(d + "/server.py") << kServerScript;
    // The openssl steps are chained with &&, so ok_ is true only if all four succeed. The server
    // certificate is also written as DER so its exact size can be compared with what the client
    // reports.
    ok_ = run_command(
        "cd " + d + " && openssl req -x509 " + ec +
        " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tarmel Test CA' 2>/dev/null"
        " && openssl req " +
        ec +
        " -keyout srv.key -out srv.csr -subj '/CN=localhost' 2>/dev/null"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem"
        " -days 2 -extfile ext.cnf 2>/dev/null"
        " && openssl x509 -in srv.pem -outform DER -out srv.der");
    if (!ok_) return;
    // der_size_ is the value the tests expect both in cert_der_length and inside the "X.509 DER (N
    // bytes)" subject text.
    der_size_ = std::filesystem::file_size(d + "/srv.der");
    server_ = new ChildProcess({"python3", d + "/server.py", d + "/srv.pem", d + "/srv.key"});
    // read_line waits for the server's printed port. An empty line means the server never got as
    // far as listening, which also skips the tests.
    port_ = server_->read_line();
    ok_ = !port_.empty();
  }
  static void TearDownTestSuite() {
    // server_ stays null when setup stopped early; deleting it is then a no-op.
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "openssl or python3 could not set up the TLS server";
  }

  // Points ca_bundle at the test CA so verification accepts the server. Tests that build the
  // engine without these settings do not trust that CA.
  ClientSettings trusting_test_ca() const {
    ClientSettings s;
    s.ca_bundle = dir_->path() + "/ca.pem";
    return s;
  }
  static std::string url(const std::string& host) { return "https://" + host + ":" + port_ + "/"; }

  static inline TempDir* dir_ = nullptr;
  static inline ChildProcess* server_ = nullptr;
  static inline bool ok_ = false;
  static inline std::string port_;
  static inline std::uintmax_t der_size_ = 0;
};

TEST_F(HttpsTest, VerifiedConnectionReportsTheCertificate) {
  IoRunner io;
  HttpEngine engine(io.executor(), trusting_test_ca());
  WireRequest r;
  r.url = url("localhost");
  TransferResult first = io.run(engine.perform(r));
  ASSERT_TRUE(first.ok()) << first.detail;
  EXPECT_EQ(first.body.view(), "secure");
  EXPECT_FALSE(first.connection_reused);
  // The TLS handshake completes after the TCP connect, so its timestamp must be strictly later.
  EXPECT_GT(first.times.appconnect_us, first.times.connect_us);
  ASSERT_TRUE(first.cert_der_length.has_value());
  EXPECT_EQ(*first.cert_der_length, der_size_);
  EXPECT_NE(first.cert_subject.find("localhost"), std::string::npos);

  // A reused connection still reports the certificate it was set up with.
  TransferResult second = io.run(engine.perform(r));
  ASSERT_TRUE(second.ok()) << second.detail;
  EXPECT_TRUE(second.connection_reused);
  EXPECT_EQ(second.cert_der_length, first.cert_der_length);
}

TEST_F(HttpsTest, CertificateForAnotherNameIsRefused) {
  IoRunner io;
  HttpEngine engine(io.executor(), trusting_test_ca());
  WireRequest r;
  // The certificate carries DNS:localhost and no IP entry, so host verification fails even though
  // the CA is trusted.
  r.url = url("127.0.0.1");
  EXPECT_EQ(io.run(engine.perform(r)).status, TransferStatus::connect_failed);
}

TEST_F(HttpsTest, UnknownAuthorityIsRefusedWithTheSystemRoots) {
  IoRunner io;
  // Default settings, so the test CA is not trusted. failed_url must name the URL that failed.
  HttpEngine engine(io.executor());
  WireRequest r;
  r.url = url("localhost");
  TransferResult res = io.run(engine.perform(r));
  EXPECT_EQ(res.status, TransferStatus::connect_failed);
  EXPECT_EQ(res.failed_url, r.url);
}

TEST_F(HttpsTest, PlainUrlRedirectedToHttpsIsReportedSecured) {
  const std::string secure = url("localhost");
  // Every request to the plain server gets a 301 to the TLS URL, so the timing checked below
  // belongs to the final HTTPS hop.
  testing::LocalServer plain([&](const testing::SeenRequest&) {
    return testing::Answer{
        testing::http_answer("301 Moved Permanently", "", {"Location: " + secure})};
  });
  boost::asio::thread_pool pool(1);
  IoRunner io;
  HttpClient client(io.executor(), pool, trusting_test_ca());
  ResolvedSend send;
  send.target = url::Url::parse(plain.url("/")).value();
  auto res = io.run(send_resolved(client, send));
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->final_url, secure);
  EXPECT_EQ(res->body_raw, "secure");
  const ResponseTiming& t = res->timing;
  EXPECT_TRUE(t.tls_secured);
  // At this layer the subject text carries the DER length, not the certificate's name the way
  // cert_subject did in the engine test.
  EXPECT_EQ(t.tls_cert_subject, "X.509 DER (" + std::to_string(der_size_) + " bytes)");
  EXPECT_FALSE(t.connection_reused);
  // TLS and TCP share the set-up time 56 to 44.
  ASSERT_GT(t.tls_ms + t.tcp_ms, 0.0);
  EXPECT_NEAR(t.tls_ms / (t.tls_ms + t.tcp_ms), 0.56, 0.02);
}

TEST_F(HttpsTest, RedirectOntoAReusedTlsConnectionKeepsTheCertificate) {
  const std::string secure = url("localhost");
  testing::LocalServer plain([&](const testing::SeenRequest&) {
    return testing::Answer{testing::http_answer("302 Found", "", {"Location: " + secure})};
  });
  boost::asio::thread_pool pool(1);
  IoRunner io;
  HttpClient client(io.executor(), pool, trusting_test_ca());
  ResolvedSend direct;
  direct.target = url::Url::parse(secure).value();
  // The direct send opens and pools the TLS connection that the redirect's second hop reuses.
  auto first = io.run(send_resolved(client, direct));
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string cert = "X.509 DER (" + std::to_string(der_size_) + " bytes)";
  EXPECT_EQ(first->timing.tls_cert_subject, cert);

  // The redirect's second hop goes out on the pooled TLS connection of the first send.
  ResolvedSend via_redirect;
  via_redirect.target = url::Url::parse(plain.url("/")).value();
  auto second = io.run(send_resolved(client, via_redirect));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->final_url, secure);
  // No handshake happens on the reused hop, yet the certificate from the pooled connection is
  // still reported.
  EXPECT_EQ(second->timing.tls_cert_subject, cert);
}

}  // namespace
}  // namespace tarmel::http_client
