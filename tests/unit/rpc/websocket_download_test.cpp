/*
 * Checks the pieces of a WebSocket download: the Sec-WebSocket-Key format check, the upgrade
 * fields a parsed request head exposes, how a close reason is cut to fit a control frame, and the
 * lookup of one query parameter in a request target.
 */
#include "rpc/websocket_download.hpp"

#include <gtest/gtest.h>

#include "rpc/http_head.hpp"

using namespace tarmel::rpc;

TEST(WebSocketDownload, HandshakeKeys) {
  EXPECT_TRUE(is_websocket_key("dGhlIHNhbXBsZSBub25jZQ=="));
  // Rejected are: empty, one padding character short, one extra trailing character, a character
  // outside the base64 alphabet, and the right length without the trailing padding.
  for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ==x",
                          "dGhlIHNhbXBsZSBub25jZ*==", "dGhlIHNhbXBsZSBub25jZQAA"}) {
    EXPECT_FALSE(is_websocket_key(bad)) << bad;
  }
  // The head has no final CRLF, and the Upgrade value is spelled "WebSocket", not all lower case;
  // both must still parse as a WebSocket request.
  auto head = parse_request_head(
      "GET /x?ref=a HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->websocket);
  EXPECT_EQ(head->websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(head->websocket_version, "13");
  // A head with another Upgrade protocol still parses, since it is dereferenced, but it is not
  // marked as WebSocket.
  EXPECT_FALSE(parse_request_head("GET / HTTP/1.1\r\nUpgrade: h2c")->websocket);
}

TEST(WebSocketDownload, CloseReasonFitsAControlFrameWhole) {
  EXPECT_EQ(close_reason_text("gone"), "gone");
  // 122 ASCII bytes and a two-byte character: the character would end past 123 bytes.
  EXPECT_EQ(close_reason_text(std::string(122, 'a') + "\xc3\xa9"), std::string(122, 'a'));
  // 121 ASCII bytes plus two bytes make exactly 123, so the character fits and the text comes back
  // whole.
  const std::string fits = std::string(121, 'a') + "\xc3\xa9";
  EXPECT_EQ(close_reason_text(fits), fits);
}

TEST(WebSocketDownload, QueryParameters) {
  EXPECT_EQ(query_parameter("/p?ref=a&t=b", "ref"), "a");
  EXPECT_EQ(query_parameter("/p?t=b&ref=a", "ref"), "a");
  EXPECT_EQ(query_parameter("/p?ref=", "ref"), "");
  // Only the whole name matches: a name that merely ends or starts with "ref" is not it.
  EXPECT_EQ(query_parameter("/p?xref=a", "ref"), std::nullopt);
  EXPECT_EQ(query_parameter("/p?refx=a", "ref"), std::nullopt);
  EXPECT_EQ(query_parameter("/p", "ref"), std::nullopt);
  // When a name repeats, the first value is given.
  EXPECT_EQ(query_parameter("/p?ref=a&ref=b", "ref"), "a");
}
