/*
 * Drives send_resolved end to end against a loopback LocalServer and checks the ResponseRecord it
 * builds: status, headers, sizes, pretty JSON, timings and connection reuse, the bytes each body
 * mode puts on the wire, and the exact error texts of failed sends. The fixture owns a two-thread
 * pool and an IoRunner whose executor the HttpClient is built on. Each send runs to completion
 * through io_.run, so a test reads its results one after another in order. A multipart body is
 * cross-checked by a Python script, and a last group checks the byte-bound text and parser without
 * any server.
 */
#include "http_client/send_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>

#include "http_client/child_process.hpp"
#include "http_client/io_runner.hpp"
#include "http_client/local_server.hpp"
#include "http_client/response_capture.hpp"
#include "http_client/send_errors.hpp"

namespace tarmel::http_client {
namespace {

using testing::Answer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::http_answer;
using testing::IoRunner;
using ::testing::IsEmpty;
using testing::LocalServer;
using testing::SeenRequest;
using ::testing::StartsWith;
using testing::TempDir;

class SendPipeline : public ::testing::Test {
 protected:
  // Builds a send for one URL. A URL that fails to parse is reported as a test failure, and the
  // request's url is set to the parsed target's href so that both fields agree.
  ResolvedSend resolved(const std::string& url, HttpMethod method = HttpMethod::GET) {
    ResolvedSend s;
    s.request.method = method;
    auto parsed = url::Url::parse(url);
    EXPECT_TRUE(parsed.ok()) << url;
    s.target = parsed.value();
    s.request.url = s.target.href();
    return s;
  }
  // Blocks until the send coroutine finishes on the runner. The client is shared, so its
  // connections and timing caches carry over between the sends of one test.
  Result<ResponseRecord> send(ResolvedSend s) {
    return io_.run(send_resolved(client_, std::move(s)));
  }

  // Declared before client_, so the pool and runner are built before the client that uses them and
  // destroyed after it.
  boost::asio::thread_pool pool_{2};
  IoRunner io_;
  HttpClient client_{io_.executor(), pool_};
};

TEST_F(SendPipeline, CapturesTheAnswer) {
  LocalServer server([](const SeenRequest&) {
    // The reason phrase "Banana" and the repeated Set-Cookie lines let the test check how the
    // status text is chosen and whether duplicate headers stay separate.
    return Answer{http_answer("200 Banana", "{\"a\":[1]}",
                              {"Content-Type: application/json", "Set-Cookie: a=1",
                               "Set-Cookie: b=2", "X-Raw: caf\xc3\xa9"})};
  });
  auto res = send(resolved(server.url("/x?y=1#frag")));
  ASSERT_TRUE(res.ok()) << res.error();
  const ResponseRecord& r = res.value();
  EXPECT_EQ(r.status, 200);
  // "OK" although the server wrote "Banana": the text follows the code 200, not the reason phrase
  // on the wire.
  EXPECT_EQ(r.status_text, "OK");
  // The fragment stays in final_url, while the server saw the target without it, as the last check
  // shows.
  EXPECT_EQ(r.final_url, server.url("/x?y=1#frag"));
  EXPECT_EQ(r.content_type, "application/json");
  // The JSON body `{"a":[1]}` is 9 bytes, and human_size writes that as "9 B".
  EXPECT_EQ(r.size_bytes, 9u);
  EXPECT_EQ(r.human_size, "9 B");
  EXPECT_TRUE(r.is_json);
  EXPECT_EQ(r.body_pretty, "{\n  \"a\": [\n    1\n  ]\n}");
  // Index 0 holds the content-type. Names come lowercased, and each Set-Cookie keeps its own row
  // in the order it was sent.
  EXPECT_EQ(r.headers.at(1), (std::pair<std::string, std::string>("set-cookie", "a=1")));
  EXPECT_EQ(r.headers.at(2), (std::pair<std::string, std::string>("set-cookie", "b=2")));
  // A value holding non-ASCII bytes is shown as "<binary>" rather than as text.
  EXPECT_EQ(r.headers.at(3), (std::pair<std::string, std::string>("x-raw", "<binary>")));
  EXPECT_EQ(r.timing.http_version, "HTTP/1.1");
  EXPECT_EQ(r.timing.remote_addr, "127.0.0.1:" + std::to_string(server.port()));
  // Plain http has no TLS, so the certificate subject stays empty.
  EXPECT_FALSE(r.timing.tls_secured);
  EXPECT_EQ(r.timing.tls_cert_subject, "");
  EXPECT_EQ(server.requests().at(0).target(), "/x?y=1");
}

TEST_F(SendPipeline, NewThenReusedConnectionTimings) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "x")}; });
  auto first = send(resolved(server.url("/1")));
  auto second = send(resolved(server.url("/2")));
  ASSERT_TRUE(first.ok() && second.ok());
  const ResponseTiming& a = first->timing;
  // The first send opens the connection, and on plain http tls_ms is exactly zero.
  EXPECT_FALSE(a.connection_reused);
  EXPECT_EQ(a.tls_ms, 0.0);
  EXPECT_GE(a.tcp_ms, 0.0);
  EXPECT_GE(a.total_ms, a.ttfb_ms);
  const ResponseTiming& b = second->timing;
  // The second send to the same server reuses the connection, so its dns, tcp and tls times are
  // all zero.
  EXPECT_TRUE(b.connection_reused);
  EXPECT_EQ(b.dns_ms, 0.0);
  EXPECT_EQ(b.tcp_ms, 0.0);
  EXPECT_EQ(b.tls_ms, 0.0);
  // Two sends leave one connect entry, and the DNS cache is keyed by the host text.
  EXPECT_EQ(client_.timings().connect.size(), 1u);
  EXPECT_EQ(client_.timings().dns.find("127.0.0.1")->first_address, "127.0.0.1");
}

TEST_F(SendPipeline, BodyModesAndTheirContentTypes) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "")}; });
  ResolvedSend json = resolved(server.url("/json"), HttpMethod::POST);
  json.request.body.body_type = BodyType::json;
  // The json mode does not validate the body; it is sent exactly as written.
  json.request.body.raw = "{not validated";
  ASSERT_TRUE(send(json).ok());

  ResolvedSend own_type = json;
  // A copy of the json send with a content-type of its own. content_type_given keeps the mode from
  // adding application/json, so the server sees one value, as seen[1] shows.
  own_type.headers = {{"content-type", "application/vnd.x+json"}};
  own_type.content_type_given = true;
  ASSERT_TRUE(send(own_type).ok());

  ResolvedSend text = resolved(server.url("/text"), HttpMethod::PUT);
  text.request.body.body_type = BodyType::raw_text;
  // raw_text gets "text/plain; charset=utf-8", and its bytes pass through unchanged.
  text.request.body.raw = "héllo";
  ASSERT_TRUE(send(text).ok());

  ResolvedSend form = resolved(server.url("/form"), HttpMethod::POST);
  form.request.body.body_type = BodyType::form_url_encoded;
  // Form encoding turns a space into '+', '&' into %26 and '~' into %7E, and keeps '*', giving
  // "q=a+b%26c&k=v*%7E".
  form.request.body.url_encoded = {KeyValue::make("q", "a b&c"), KeyValue::make("k", "v*~")};
  ASSERT_TRUE(send(form).ok());

  // An SSE send goes out as a GET, as seen[4] shows.
  ResolvedSend stream = resolved(server.url("/sse"), HttpMethod::SSE);
  ASSERT_TRUE(send(stream).ok());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_THAT(seen[0].header_values("content-type"), ElementsAre("application/json"));
  EXPECT_EQ(seen[0].body, "{not validated");
  EXPECT_THAT(seen[1].header_values("content-type"), ElementsAre("application/vnd.x+json"));
  EXPECT_EQ(seen[2].method(), "PUT");
  EXPECT_THAT(seen[2].header_values("content-type"), ElementsAre("text/plain; charset=utf-8"));
  EXPECT_EQ(seen[2].body, "héllo");
  EXPECT_THAT(seen[3].header_values("content-type"),
              ElementsAre("application/x-www-form-urlencoded"));
  EXPECT_EQ(seen[3].body, "q=a+b%26c&k=v*%7E");
  EXPECT_EQ(seen[4].method(), "GET");
}

// Python's own multipart parser reads what we sent.
constexpr const char* kMultipartReader = R"(
import sys, json
from email.parser import BytesParser
from email import policy
raw = open(sys.argv[1], 'rb').read()
msg = BytesParser(policy=policy.HTTP).parsebytes(raw)
out = []
for part in msg.iter_parts():
    out.append([part.get_param('name', header='content-disposition'), part.get_filename(),
                part.get('Content-Type'), part.get_payload(decode=True).decode('latin-1')])
print(json.dumps(out))
)";

TEST_F(SendPipeline, MultipartBodyReadsBackWithAnIndependentParser) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "")}; });
  TempDir dir;
  const std::string file = dir.path() + "/report.bin";
  // The explicit length 12 is needed because the content starts with a NUL byte. The CR LF and
  // "--binary" inside check that part content can hold a line that looks like a boundary.
  std::ofstream(file, std::ios::binary) << std::string("\x00\x01\r\n--binary", 12);
  ResolvedSend s = resolved(server.url("/up"), HttpMethod::POST);
  // A content-type the row gives itself does not replace the multipart one. Both are sent, and the
  // row's own comes first.
  s.headers = {{"Content-Type", "text/custom"}};
  s.content_type_given = true;
  s.request.body.body_type = BodyType::multipart;
  s.request.body.multipart = {FormField::text("note", "a \"quoted\" value"),
                              FormField::file("doc", file), FormField::text("empty", "")};
  ASSERT_TRUE(send(s).ok());

  SeenRequest q = server.requests().at(0);
  auto types = q.header_values("content-type");
  ASSERT_EQ(types.size(), 2u);  // the row's own first, then the form's
  EXPECT_EQ(types[0], "text/custom");
  EXPECT_THAT(types[1], StartsWith("multipart/form-data; boundary="));
  // Content-Length must match the body bytes the server actually received.
  EXPECT_THAT(q.header_values("content-length"), ElementsAre(std::to_string(q.body.size())));

  std::ofstream(dir.path() + "/reader.py") << kMultipartReader;
  // The Python parser needs the multipart content-type as a header, so that header is written
  // above the captured body.
  std::ofstream(dir.path() + "/body", std::ios::binary)
      << "Content-Type: " << types[1] << "\r\n\r\n"
      << q.body;
  testing::ChildProcess reader({"python3", dir.path() + "/reader.py", dir.path() + "/body"});
  // Text fields carry no filename and no part content-type. The file part carries only its base
  // name, and every part's bytes come back unchanged, the quotes in the text field included.
  EXPECT_EQ(reader.read_line(),
            "[[\"note\", null, null, \"a \\\"quoted\\\" value\"], "
            "[\"doc\", \"report.bin\", null, \"\\u0000\\u0001\\r\\n--binary\"], "
            "[\"empty\", null, null, \"\"]]");
}

TEST_F(SendPipeline, MissingAttachmentSendsNothing) {
  LocalServer server([](const SeenRequest&) { return Answer{http_answer("200 OK", "")}; });
  ResolvedSend s = resolved(server.url("/up"), HttpMethod::POST);
  s.request.body.body_type = BodyType::multipart;
  s.request.body.multipart = {FormField::text("a", "b"), FormField::file("f", "/no/such/file.txt")};
  auto res = send(s);
  ASSERT_FALSE(res.ok());
  // The attachment is read before any connection is made, so a missing file fails with the
  // system's error text and the server sees no connection at all.
  EXPECT_EQ(res.error(), "Cannot read attachment `/no/such/file.txt`: No such file or directory");
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(SendPipeline, FailureTexts) {
  LocalServer server([](const SeenRequest& q) {
    // A path /r/N redirects to /r/N-1 until /r/0 answers "end"; any other path gets a plain 200.
    if (q.target().rfind("/r/", 0) != 0) return Answer{http_answer("200 OK", "")};
    int n = std::stoi(q.target().substr(3));
    if (n == 0) return Answer{http_answer("200 OK", "end")};
    return Answer{http_answer("302 Found", "", {"Location: /r/" + std::to_string(n - 1)})};
  });
  // A port with no listener makes the connection get refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/";
  auto res = send(resolved(refused));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "Connection failed: error sending request for url (" + refused + ")");

  // /r/10 takes ten redirects and still succeeds, ending at /r/0.
  auto ten = send(resolved(server.url("/r/10")));
  ASSERT_TRUE(ten.ok());
  EXPECT_EQ(ten->final_url, server.url("/r/0"));
  // /r/11 would take eleven redirects. The failure names /r/1, the response whose redirect would
  // have been the eleventh.
  res = send(resolved(server.url("/r/11")));
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(),
            "HTTP error: error following redirect for url (" + server.url("/r/1") + ")");

  LocalServer to_ftp([](const SeenRequest&) {
    return Answer{http_answer("302 Found", "", {"Location: ftp://127.0.0.1/file"})};
  });
  // A redirect to an ftp URL is not followed and fails with the same prefix.
  res = send(resolved(to_ftp.url("/go")));
  ASSERT_FALSE(res.ok());
  EXPECT_THAT(res.error(), StartsWith("HTTP error: error following redirect for url ("));

  ResolvedSend injected = resolved(server.url("/"));
  // A CR LF inside a header value is refused while the request is built, so nothing is sent.
  injected.headers = {{"X-Token", "abc\r\nX-Admin: 1"}};
  res = send(injected);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "HTTP error: builder error");

  ResolvedSend slow = resolved(server.url("/"));
  // The 1 ms total bound ends the send long before the silent server's five-second setting lets it
  // answer.
  slow.total_timeout = std::chrono::milliseconds(1);
  LocalServer silent([](const SeenRequest&) {
    return Answer{http_answer("200 OK", ""), false, std::chrono::seconds(5)};
  });
  slow.target = url::Url::parse(silent.url("/")).value();
  res = send(slow);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error(), "Connection timed out.");
}

TEST_F(SendPipeline, AnAnswerBodyPastTheClientsBoundFailsWithIt) {
  ClientSettings settings;
  // A bound of 1000 bytes that counts the raw body and its pretty copy together.
  settings.max_response_bytes = 1000;
  HttpClient bounded{io_.executor(), pool_, settings};
  LocalServer server([](const SeenRequest& q) {
    const std::size_t n = std::stoul(q.target().substr(1));
    return Answer{http_answer("200 OK", std::string(n, 'b'))};
  });
  // A small body's pretty text is a copy of it, held beside it: both count.
  auto at = io_.run(send_resolved(bounded, resolved(server.url("/500"))));
  ASSERT_TRUE(at.ok()) << at.error();
  // 500 raw bytes plus a 500-byte pretty copy come to exactly 1000, which still fits.
  EXPECT_EQ(at->body_raw, std::string(500, 'b'));
  EXPECT_EQ(at->body_pretty, at->body_raw);
  // 501 bytes count as 1002 with the copy, and 1001 is already over on the raw body alone. Both
  // fail with the bound written in the text.
  for (const char* path : {"/501", "/1001"}) {
    auto past = io_.run(send_resolved(bounded, resolved(server.url(path))));
    ASSERT_FALSE(past.ok()) << path;
    EXPECT_EQ(past.error(),
              "Failed reading response stream: the response body is larger than 1000 bytes");
  }
}

// Only well-formed bytes pass as they are. A character cut after three of its four bytes is
// replaced by exactly three bytes, so a body of such cuts has the length of its text: the
// text must still be made. Each row: bytes, and the text every maximal subpart gives.
TEST_F(SendPipeline, CutSequencesBecomeOneReplacementEachWhateverTheLength) {
  // The three bytes that each cut sequence is expected to become.
  const std::string r = "\xEF\xBF\xBD";
  auto times = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  // Past the 2 MiB steps the text is made in, with the cuts on and off the step borders.
  const std::size_t many = (5u << 20) / 3 + 1;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Caf\xC3\xA9 \xF0\x9F\x98", "Caf\xC3\xA9 " + r},
      {"\xF4\x8F\xBF|\xF0\x9F\x98", r + "|" + r},
      {"x\xE2\x82y\xF0\x9Fz\xF0\x9F\x98", "x" + r + "y" + r + "z" + r},
      {"\xE2\x82\xF0\x9F\x98\x80\xF0\x9F\x98", r + "\xF0\x9F\x98\x80" + r},
      {times("\xF0\x9F\x98", many), times(r, many)},
      {times("a\xF0\x9F\x98", many), times("a" + r, many)},
  };
  // Each request's path is a row index, and the server answers with that row's bytes as
  // text/plain.
  LocalServer server([&](const SeenRequest& q) {
    const std::string& body = rows.at(std::stoul(q.target().substr(1))).first;
    return Answer{http_answer("200 OK", body, {"Content-Type: text/plain"})};
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto res = send(resolved(server.url("/" + std::to_string(i))));
    ASSERT_TRUE(res.ok()) << i << ": " << res.error();
    // size_bytes counts the bytes received, not the length of the repaired text.
    EXPECT_EQ(res->size_bytes, rows[i].first.size()) << i;
    // Using EXPECT_TRUE on the comparison keeps a failure from printing multi-megabyte strings.
    EXPECT_TRUE(res->body_raw == rows[i].second) << i;
    // Pretty text is checked only for bodies within kPrettyLimit, so the two very large rows skip
    // this check.
    if (rows[i].first.size() <= kPrettyLimit) {
      EXPECT_TRUE(res->body_pretty == rows[i].second) << i;
    }
  }
}

TEST(SendBounds, TheBoundAsWrittenAndAsSet) {
  // Exact multiples of 2^30, 2^20 and 2^10 take GiB, MiB and KiB, using the largest unit that
  // divides evenly. 1536 MiB is not a whole GiB, and 1000 and 2^20 + 1 divide by none of the
  // units, so they stay in bytes.
  const std::pair<std::size_t, const char*> texts[] = {
      {std::size_t{1} << 30, "1 GiB"},  {3u << 30, "3 GiB"},   {256u << 20, "256 MiB"},
      {1536u << 20, "1536 MiB"},        {64u << 10, "64 KiB"}, {1000, "1000 bytes"},
      {(1u << 20) + 1, "1048577 bytes"}};
  for (const auto& [bytes, text] : texts) EXPECT_EQ(byte_bound_text(bytes), text) << bytes;

  // Only plain positive decimal digits up to 2^48 = 281474976710656 are accepted. Zero, a sign, an
  // exponent, hex, spaces, one past 2^48, a value past 64 bits and null all give nullopt.
  EXPECT_EQ(parse_max_response_bytes("33554432"), std::optional<std::size_t>(33554432));
  EXPECT_EQ(parse_max_response_bytes("281474976710656"),
            std::optional<std::size_t>(std::size_t{1} << 48));
  for (const char* bad :
       {"", "0", "-1", "1e6", "12 ", " 12", "0x10", "281474976710657", "99999999999999999999"})
    EXPECT_EQ(parse_max_response_bytes(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_max_response_bytes(nullptr), std::nullopt);
}

TEST_F(SendPipeline, HeadHasNoBody) {
  LocalServer server(
      [](const SeenRequest&) { return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"}; });
  auto res = send(resolved(server.url("/"), HttpMethod::HEAD));
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->size_bytes, 0u);
  EXPECT_EQ(res->human_size, "0 B");
  EXPECT_EQ(res->body_raw, "");
}

}  // namespace
}  // namespace tarmel::http_client
