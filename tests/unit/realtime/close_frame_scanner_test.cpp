/*
 * Tests CloseFrameScanner on a WebSocket upgrade answer. The scanner passes on the 101 head and
 * every frame before a close frame, holds back the close frame and everything after it, and judges
 * the close frame. Helpers build unmasked server frames and close payloads. Each case is fed in
 * pieces of several sizes to show that piece boundaries change nothing. Any answer other than a
 * 101 head is declined after its head.
 */
#include "realtime/detail/close_frame_scanner.hpp"

#include <gtest/gtest.h>

#include <boost/beast/websocket/error.hpp>

namespace tarmel::realtime::detail {
namespace {

namespace websocket = boost::beast::websocket;

const std::string kHead = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";

// Uses a 7-bit length below 126 and otherwise the 126 marker with a 16-bit big-endian length; a
// payload of 300 bytes gives the bytes 126, 0x01, 0x2C.
std::string frame(unsigned char first, std::string payload) {
  std::string f{static_cast<char>(first)};
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  return f + payload;
}

std::string close_payload(std::uint16_t code, std::string reason) {
  // Puts the status code in big-endian order before the reason; 4000 becomes 0x0F, 0xA0.
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + reason;
}

// Feeds `bytes` in pieces of `step` bytes; answers how many went on to the reader.
std::size_t feed(CloseFrameScanner& s, const std::string& bytes, std::size_t step) {
  // The sum of what each scan call returns is the number of bytes passed on to the reader.
  std::size_t kept = 0;
  for (std::size_t at = 0; at < bytes.size(); at += step)
    kept += s.scan(std::string_view(bytes).substr(at, step));
  return kept;
}

TEST(CloseFrameScanner, KeepsTheCloseFrameBackAndJudgesIt) {
  // Frames that must pass through: a text frame, a ping, and a text message split into a non-final
  // frame with an extended length and a final continuation frame.
  const std::string before = frame(0x81, "hi") + frame(0x89, "ping") +
                             frame(0x01, std::string(300, 'a')) + frame(0x80, "b");
  struct Case {
    const char* name;
    std::string close;
    std::optional<std::uint16_t> code;
    std::string reason;
    boost::system::error_code fault;
    std::uint16_t reply;
  };
  // Each case gives the expected code, reason, fault and reply code; invalid codes, bad framing
  // and a reason that is not valid text make the reply 1002 or 1007.
  const std::vector<Case> cases = {
      {"with a reason", frame(0x88, close_payload(4000, "bye")), 4000, "bye", {}, 4000},
      {"without payload", frame(0x88, ""), std::nullopt, "", {}, 1000},
      {"code 5000", frame(0x88, close_payload(5000, "")), 5000, "",
       websocket::error::bad_close_code, 1002},
      {"code 1006", frame(0x88, close_payload(1006, "")), 1006, "",
       websocket::error::bad_close_code, 1002},
      {"reason not UTF-8", frame(0x88, close_payload(1000, "\xC3\x28")), 1000, "\xC3\x28",
       websocket::error::bad_close_payload, 1007},
      {"one byte", frame(0x88, "\x03"), std::nullopt, "", websocket::error::bad_close_size, 1002},
      {"not final", frame(0x08, ""), std::nullopt, "", websocket::error::bad_control_fragment,
       1002},
      {"too long", frame(0x88, std::string(126, 'x')), std::nullopt, "",
       websocket::error::bad_control_size, 1002},
      {"reserved bit", frame(0xC8, ""), std::nullopt, "", websocket::error::bad_reserved_bits,
       1002},
  };
  for (const Case& c : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      CloseFrameScanner s;
      // The text frame after the close is there to show that nothing after a close frame is passed
      // on.
      const std::string bytes = kHead + before + c.close + frame(0x81, "after");
      // Only the head and the earlier frames are passed on, so the close frame and the text frame
      // after it are held.
      EXPECT_EQ(feed(s, bytes, step), kHead.size() + before.size()) << c.name << step;
      EXPECT_TRUE(s.holding()) << c.name;
      ASSERT_TRUE(s.close()) << c.name << step;
      EXPECT_EQ(s.close()->code, c.code) << c.name;
      EXPECT_EQ(s.close()->fault, c.fault) << c.name;
      EXPECT_EQ(s.close()->reply_code, c.reply) << c.name;
      // The reason is checked only for valid close frames.
      if (!c.fault) {
        EXPECT_EQ(s.close()->reason, c.reason) << c.name;
      }
    }
  }
  // Half a close frame: held, not judged yet.
  CloseFrameScanner s;
  // The one-byte text frame's 3 bytes pass; the close header, which announces five payload bytes
  // but brings one, is held.
  EXPECT_EQ(s.scan(kHead + frame(0x81, "x") + "\x88\x05" + "\x0F"), kHead.size() + 3);
  EXPECT_TRUE(s.holding());
  EXPECT_FALSE(s.close());
}

TEST(CloseFrameScanner, AnAnswerOtherThan101EndsWithItsHead) {
  // The head goes on whole, in any pieces; nothing after it does, and its status is kept.
  struct Row {
    std::string head;
    std::optional<int> status;
  };
  // An HTTP/1.0 101 is declined too, and a status that does not parse gives no status.
  for (const Row& row : {Row{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 200},
                         Row{"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n", 404},
                         Row{"HTTP/1.0 101 Switching Protocols\r\n\r\n", 101},
                         Row{"HTTP/1.1 2x0 Odd\r\n\r\n", std::nullopt}}) {
    for (std::size_t step : {1, 3, 4096}) {
      CloseFrameScanner s;
      // The trailing bytes look like a close frame and further header lines, to show that nothing
      // after a declined head is read.
      const std::string after =
          "\x88\x00"
          "0\r\nHTTP/1.1: 2\r\n";
      EXPECT_EQ(feed(s, row.head + after, step), row.head.size()) << row.head << step;
      EXPECT_TRUE(s.declined());
      EXPECT_EQ(s.declined_status(), row.status) << row.head;
      EXPECT_FALSE(s.holding());
      // Once declined, every later input is dropped.
      EXPECT_EQ(s.scan("more"), 0u);
    }
  }
}

}  // namespace
}  // namespace tarmel::realtime::detail
