/*
 * Unit tests for building a WebSocket connection from a request. They check how a typed URL gets
 * its scheme, how the final connection URL is assembled after variable substitution and query
 * parameters, and which handshake headers come from the request rows and its auth. They also check
 * that the server may only pick a subprotocol or extension the client offered, and how socket
 * errors are worded. Each table-driven test streams its input on failure, so a failing row names
 * itself.
 */
#include "realtime/websocket_request.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "realtime/websocket_session.hpp"

namespace tarmel::realtime {
namespace {

// Only the URL is set, so every other request field keeps its default.
ApiRequest make_request(std::string url) {
  ApiRequest r;
  r.url = std::move(url);
  return r;
}

Environment make_env(std::initializer_list<EnvVar> vars) {
  Environment env;
  env.variables = vars;
  return env;
}

TEST(WebSocketUrl, Normalisation) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"ws://h", "ws://h"},
      {"wss://h", "wss://h"},
      {"http://h/x", "ws://h/x"},
      {"https://h/x", "wss://h/x"},
      {":9001", "ws://localhost:9001"},
      {"localhost:8080/chat", "ws://localhost:8080/chat"},
      {"LOCALHOST:8080", "ws://LOCALHOST:8080"},
      {"127.0.0.1:3000", "ws://127.0.0.1:3000"},
      {"0.0.0.0:80", "ws://0.0.0.0:80"},
      {"192.168.1.5:8080", "wss://192.168.1.5:8080"},
      {"10.0.0.2", "wss://10.0.0.2"},
      {"[::1]:8080", "wss://[::1]:8080"},
      {"WS://h", "wss://WS://h"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalize_websocket_url(in), want) << in;
}

// The URL is trimmed and its host lower-cased, and an empty path becomes "/". An existing query
// such as x=1 stays ahead of the added parameters, and the fragment stays last. A variable that
// resolves to spaces only counts as an empty URL.
TEST(WebSocketUrl, ConnectionUrl) {
  struct Case {
    std::string url;
    std::string want;  // href, or the error
  };
  const std::vector<Case> cases = {
      {"LOCALHOST:8080", "ws://localhost:8080/?q=a+b"},
      {"  ws://Example.COM/a  ", "ws://example.com/a?q=a+b"},
      {"", "WebSocket URL is empty."},
      {"{{SPACES}}", "WebSocket URL is empty."},
      {"ws://localhost:99999", "Invalid WebSocket URL: invalid port number"},
      {"ws://[::1", "Invalid WebSocket URL: invalid IPv6 address"},
      {"{{WS}}/s?x=1#f", "ws://localhost:8080/s?x=1&q=a+b#f"},
  };
  // SPACES resolves to three spaces, which drives the empty-URL case. WS supplies a host and port
  // with no scheme, so the normal scheme rules still apply after substitution.
  Environment env =
      make_env({{true, "SPACES", "   ", false}, {true, "WS", "localhost:8080", false}});
  for (const auto& c : cases) {
    ApiRequest r = make_request(c.url);
    // The same rows are used for every case. The disabled "off" row and the row whose key is blank
    // never appear, and "a b" is encoded as "a+b".
    r.params = {{true, "q", "a b", ""}, {false, "off", "1", ""}, {true, "  ", "blank", ""}};
    Result<url::Url> got = websocket_connection_url(r, env);
    // Success and failure fold into one string, so a single expected text covers both outcomes.
    EXPECT_EQ(got.ok() ? got->href() : got.error(), c.want) << c.url;
  }
}

// The key is tested for blankness before substitution. "{{k}}" is not blank, so it is kept and
// then resolves to "", giving "?=v+1". A key of spaces alone adds no query at all.
TEST(WebSocketUrl, QueryApiKeyTestedBeforeSubstitution) {
  ApiRequest r = make_request("ws://h/");
  r.auth = AuthConfig::ApiKey{"{{k}}", "v 1", ApiKeyLocation::query};
  Environment env = make_env({{true, "k", "", false}});
  EXPECT_EQ(websocket_connection_url(r, env)->href(), "ws://h/?=v+1");
  r.auth = AuthConfig::ApiKey{"  ", "v", ApiKeyLocation::query};
  EXPECT_EQ(websocket_connection_url(r, env)->href(), "ws://h/");
}

// Names match without regard to case, so "x-a" replaces the value of "X-A". A name with a space, a
// non-ASCII value and a value holding CR/LF are all dropped. The Authorization row gives way to
// the bearer auth, whose token is trimmed. That leaves three headers.
TEST(WebSocketHandshake, HeadersReplaceAndSkipInvalid) {
  ApiRequest r = make_request("ws://h");
  r.headers = {{true, "X-A", "1", ""},
               {true, "x-a", "2", ""},
               {true, "Host", "other:1", ""},
               {true, "Bad Name", "v", ""},
               {true, "X-U", "\xC3\xA9", ""},
               {true, "X-CR", "a\r\nB: c", ""},
               {true, "Authorization", "row", ""}};
  r.auth = AuthConfig::Bearer{" abc "};
  std::vector<http_client::WireHeader> h = handshake_headers(r);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].value, "2");
  EXPECT_EQ(h[1].name, "Host");
  EXPECT_EQ(h[1].value, "other:1");
  EXPECT_EQ(h[2].value, "Bearer abc");

  // A blank bearer token or an empty Basic pair adds no header. "u:p" encodes to "dTpw". The
  // API-key name is trimmed but its value is sent untrimmed.
  r.headers.clear();
  r.auth = AuthConfig::Bearer{"   "};
  EXPECT_TRUE(handshake_headers(r).empty());
  r.auth = AuthConfig::Basic{"", ""};
  EXPECT_TRUE(handshake_headers(r).empty());
  r.auth = AuthConfig::Basic{"u", "p"};
  EXPECT_EQ(handshake_headers(r).at(0).value, "Basic dTpw");
  r.auth = AuthConfig::ApiKey{" X-Key ", " v ", ApiKeyLocation::header};
  EXPECT_EQ(handshake_headers(r).at(0).name, "X-Key");
  EXPECT_EQ(handshake_headers(r).at(0).value, " v ");
}

// Names are split on commas and trimmed, so " v2.x " matches, but matching is case-sensitive and
// "Chat" fails. With nothing offered, any choice is a fault, and so is choosing two.
TEST(WebSocketHandshake, OnlyAnOfferedSubprotocolMayBeChosen) {
  const std::vector<http_client::WireHeader> offered = {{"sec-websocket-protocol", "chat, v2.x"}};
  struct Case {
    std::vector<http_client::WireHeader> sent;
    std::vector<std::string_view> chosen;
    std::optional<std::string> fault;
  };
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      {offered, {}, std::nullopt},
      {offered, {"chat"}, std::nullopt},
      {offered, {" v2.x "}, std::nullopt},
      {{},
       {"chat"},
       "WebSocket protocol error: the server chose the subprotocol \"chat\", which was not "
       "offered"},
      {offered,
       {"Chat"},
       "WebSocket protocol error: the server chose the subprotocol \"Chat\", which was not "
       "offered"},
      {offered,
       {"chat", "v2.x"},
       "WebSocket protocol error: the server chose more than one subprotocol"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subprotocol_fault(c.sent, c.chosen), c.fault)
        << (c.chosen.empty() ? "" : c.chosen.front());
  }
}

// Only the extension name is compared, without regard to case, and its parameters are ignored.
// Choices are read from separate values and from comma lists alike, and the first name that was
// not offered is the one reported.
TEST(WebSocketHandshake, OnlyAnOfferedExtensionMayBeChosen) {
  const std::vector<http_client::WireHeader> offered = {
      {"Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits, x-other"}};
  const auto refused = [](std::string_view name) {
    return "WebSocket protocol error: the server chose the extension \"" + std::string(name) +
           "\", which was not offered";
  };
  struct Case {
    std::vector<http_client::WireHeader> sent;
    std::vector<std::string_view> chosen;
    std::optional<std::string> fault;
  };
  const std::vector<Case> cases = {
      {{}, {}, std::nullopt},
      {{}, {"permessage-deflate"}, refused("permessage-deflate")},
      {{}, {"permessage-deflate; server_no_context_takeover"}, refused("permessage-deflate")},
      {offered, {"Permessage-Deflate; server_max_window_bits=10"}, std::nullopt},
      {offered, {"x-other", "permessage-deflate"}, std::nullopt},
      {offered, {"x-other, x-third"}, refused("x-third")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extension_fault(c.sent, c.chosen), c.fault)
        << (c.chosen.empty() ? "" : c.chosen.front());
  }
}

// Most checks use rfind(prefix, 0) == 0, a starts-with test, because the text after the prefix
// comes from the library. A normal close and bad UTF-8 payloads have fixed texts.
TEST(WebSocketErrors, DescriptionForms) {
  namespace ws = boost::beast::websocket;
  namespace http = boost::beast::http;
  EXPECT_EQ(describe_websocket_error(boost::asio::error::connection_refused).rfind("IO error: ", 0),
            0u);
  EXPECT_EQ(describe_websocket_error(ws::error::closed), "Connection closed normally");
  EXPECT_EQ(describe_websocket_error(ws::error::message_too_big).rfind("Space limit exceeded: ", 0),
            0u);
  EXPECT_EQ(describe_websocket_error(ws::error::bad_opcode).rfind("WebSocket protocol error: ", 0),
            0u);
  EXPECT_EQ(describe_websocket_error(http::error::bad_version).rfind("HTTP format error: ", 0), 0u);
  EXPECT_EQ(describe_websocket_error(ws::error::bad_frame_payload), "UTF-8 encoding error");
  EXPECT_EQ(
      describe_websocket_error(boost::asio::ssl::error::stream_truncated).rfind("TLS error: ", 0),
      0u);
}

}  // namespace
}  // namespace tarmel::realtime
