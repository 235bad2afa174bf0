/*
 * Follows the bytes a WebSocket client receives so that a close frame never reaches its reader.
 * scan sends each byte of the HTTP answer through scan_head until the blank line. A 101 answer
 * switches to frame mode; any other answer switches to declined mode, and from then on no byte is
 * passed on. In frame mode each frame header is collected and measured with header_size and
 * payload_length, and payloads are passed over whole. A header byte carrying the close opcode
 * starts holding; judge_close then decides the frame once its header, and then its payload, are
 * complete. State carries across calls, so bytes must be fed in arrival order.
 */
#include "realtime/detail/close_frame_scanner.hpp"

#include <boost/beast/websocket/error.hpp>

#include <algorithm>

#include "json/utf8.hpp"

namespace tarmel::realtime::detail {
namespace {

namespace websocket = boost::beast::websocket;

constexpr std::string_view kSwitching = "HTTP/1.1 101";
constexpr unsigned char kCloseOpcode = 0x8;

// The header's size once its first two bytes are known.
std::size_t header_size(const unsigned char* h) {
  // The base 2 bytes, plus 2 or 8 for an extended length, plus 4 for a mask key. For example, a
  // second byte of 0xFE (masked, length 126) gives 2 + 2 + 4 = 8.
  const unsigned len7 = h[1] & 0x7F;
  std::size_t size = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0);
  if ((h[1] & 0x80) != 0) size += 4;
  return size;
}

std::uint64_t payload_length(const unsigned char* h) {
  const unsigned len7 = h[1] & 0x7F;
  std::uint64_t len = len7;
  // Extended lengths are big-endian: 16 bits after marker 126, 64 bits after marker 127.
  if (len7 == 126) len = (std::uint64_t{h[2]} << 8) | h[3];
  if (len7 == 127) {
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | h[i];
  }
  return len;
}

}  // namespace

bool is_receivable_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) ||
         (code >= 3000 && code <= 4999);
}

std::size_t CloseFrameScanner::scan(std::string_view bytes) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (holding_) {
      hold(c);
      continue;
    }
    switch (mode_) {
      case Mode::declined:
        return kept;
      case Mode::head:
        scan_head(c);
        break;
      case Mode::frames:
        if (payload_left_ > 0) {  // a payload is passed over whole
          const std::size_t skip =
              static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size() - i));
          payload_left_ -= skip;
          kept += skip;
          i += skip - 1;
          continue;
        }
        // The opcode is checked only on a header's first byte, where the low four bits hold it.
        if (header_bytes_ == 0 && (static_cast<unsigned char>(c) & 0x0F) == kCloseOpcode) {
          holding_ = true;
          hold(c);
          continue;
        }
        header_[header_bytes_++] = static_cast<unsigned char>(c);
        // header_ has room for 14 bytes, the largest header_size (2 + 8 + 4).
        if (header_bytes_ >= 2 && header_bytes_ == header_size(header_)) {
          payload_left_ = payload_length(header_);
          header_bytes_ = 0;
        }
        break;
    }
    ++kept;
  }
  return kept;
}

void CloseFrameScanner::scan_head(char c) {
  if (head_start_.size() < kSwitching.size()) head_start_ += c;
  static constexpr std::string_view kEnd = "\r\n\r\n";
  // head_end_matched_ counts how much of "\r\n\r\n" ends the bytes seen so far. On a mismatch, a
  // '\r' still counts as the start of a new match.
  if (c == kEnd[static_cast<std::size_t>(head_end_matched_)]) {
    ++head_end_matched_;
  } else {
    head_end_matched_ = c == '\r' ? 1 : 0;
  }
  if (head_end_matched_ != 4) return;
  if (head_start_ == kSwitching) {
    mode_ = Mode::frames;
    return;
  }
  mode_ = Mode::declined;
  // "HTTP/x.y NNN": the code, as the HTTP reader reads it from the same line.
  const std::string_view code =
      std::string_view(head_start_).substr(std::min<std::size_t>(9, head_start_.size()));
  // A status is read only when the first 12 bytes look like "HTTP/x.y NNN" with three digits.
  // "HTTP/1.1 404" gives 404; a shorter first line brings in the CR or LF, which fails the digit
  // check.
  if (head_start_.size() == kSwitching.size() && head_start_.compare(0, 5, "HTTP/") == 0 &&
      head_start_[8] == ' ' &&
      std::all_of(code.begin(), code.end(), [](char d) { return d >= '0' && d <= '9'; }))
    declined_status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

void CloseFrameScanner::hold(char c) {
  // Once a close is decided, later bytes are dropped without being kept.
  if (close_) return;  // whatever follows a close frame is not read
  held_ += c;
  judge_close();
}

void CloseFrameScanner::judge_close() {
  if (held_.size() < 2) return;
  const auto* h = reinterpret_cast<const unsigned char*>(held_.data());
  ReceivedClose r;
  r.reply_code = 1002;
  // The checks of the frame header, in the reader's order.
  if ((h[0] & 0x80) == 0) {
    r.fault = websocket::error::bad_control_fragment;
  } else if ((h[1] & 0x7F) > 125) {
    r.fault = websocket::error::bad_control_size;
  } else if ((h[0] & 0x70) != 0) {
    r.fault = websocket::error::bad_reserved_bits;
  } else if ((h[1] & 0x80) != 0) {
    r.fault = websocket::error::bad_masked_frame;
  }
  if (r.fault) {
    close_ = std::move(r);
    return;
  }
  const std::size_t len = h[1] & 0x7F;
  // The decision waits until the whole payload is held; the length is at most 125 here.
  if (held_.size() < 2 + len) return;
  const std::string_view payload(held_.data() + 2, len);
  if (len == 0) {
    r.reply_code = 1000;
  } else if (len == 1) {
    r.fault = websocket::error::bad_close_size;
  } else {
    const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                 static_cast<unsigned char>(payload[1]));
    r.code = code;
    r.reason.assign(payload.substr(2));
    // A bad code replies 1002, and a reason that is not UTF-8 replies 1007. Otherwise the code is
    // echoed: the payload 0x03 0xE8 "bye" gives code 1000, reason "bye" and reply 1000.
    if (!is_receivable_close_code(code)) {
      r.fault = websocket::error::bad_close_code;
    } else if (!json::is_valid_utf8(r.reason)) {
      r.fault = websocket::error::bad_close_payload;
      r.reply_code = 1007;
    } else {
      r.reply_code = code;
    }
  }
  close_ = std::move(r);
  held_.clear();
}

}  // namespace tarmel::realtime::detail
