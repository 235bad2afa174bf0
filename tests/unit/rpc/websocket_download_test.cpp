#include "rpc/websocket_download.hpp"

#include <gtest/gtest.h>

#include "rpc/http_head.hpp"

using namespace tarmel::rpc;

TEST(WebSocketDownload, HandshakeKeys) {
  // The protocol's own example.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(is_websocket_key("dGhlIHNhbXBsZSBub25jZQ=="));
  for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ==x",
                          "dGhlIHNhbXBsZSBub25jZ*==", "dGhlIHNhbXBsZSBub25jZQAA"}) {
    EXPECT_FALSE(is_websocket_key(bad)) << bad;
  }
  auto head = parse_request_head(
      "GET /x?ref=a HTTP/1.1\r\nHost: h\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->websocket);
  EXPECT_EQ(head->websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  EXPECT_EQ(head->websocket_version, "13");
  EXPECT_FALSE(parse_request_head("GET / HTTP/1.1\r\nUpgrade: h2c")->websocket);
}

TEST(WebSocketDownload, FrameHeadsUseTheShortestLength) {
  struct Case {
    std::uint64_t length;
    std::string head;
  };
  const Case cases[] = {
      {0, std::string("\x82\x00", 2)},
      {125, "\x82\x7d"},
      {126, std::string("\x82\x7e\x00\x7e", 4)},
      {65535, "\x82\x7e\xff\xff"},
      {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
      {1u << 20, std::string("\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x00", 10)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(websocket_frame_head(kWsBinary, c.length), c.head) << c.length;
}

TEST(WebSocketDownload, CloseReasonFitsAControlFrameWhole) {
  EXPECT_EQ(websocket_close_frame(1000, ""), std::string("\x88\x02\x03\xe8", 4));
  EXPECT_EQ(websocket_close_frame(4000, "gone"), std::string("\x88\x06\x0f\xa0gone", 8));
  // 122 ASCII bytes and a two-byte character: the character would end past 123 bytes.
  const std::string reason = std::string(122, 'a') + "\xc3\xa9";
  const std::string frame = websocket_close_frame(4000, reason);
  EXPECT_EQ(frame.size(), 2u + 2u + 122u);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 124u);
  EXPECT_EQ(websocket_close_frame(4000, std::string(121, 'a') + "\xc3\xa9").size(), 2u + 2u + 123u);
}

TEST(WebSocketDownload, QueryParameters) {
  EXPECT_EQ(query_parameter("/p?ref=a&t=b", "ref"), "a");
  EXPECT_EQ(query_parameter("/p?t=b&ref=a", "ref"), "a");
  EXPECT_EQ(query_parameter("/p?ref=", "ref"), "");
  EXPECT_EQ(query_parameter("/p?xref=a", "ref"), std::nullopt);
  EXPECT_EQ(query_parameter("/p?refx=a", "ref"), std::nullopt);
  EXPECT_EQ(query_parameter("/p", "ref"), std::nullopt);
  EXPECT_EQ(query_parameter("/p?ref=a&ref=b", "ref"), "a");
}
