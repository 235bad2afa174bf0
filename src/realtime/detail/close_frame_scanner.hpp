#pragma once
// Follows what a WebSocket client receives, from the server's opening answer on, frame by
// frame, so that a close frame can be kept back from the WebSocket reader and answered by the
// session itself: with the received code, or with 1002 (a broken close frame) or 1007 (a
// reason that is not UTF-8).

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarmel::realtime::detail {

struct ReceivedClose {
  std::optional<std::uint16_t> code;  // none: a close frame without payload
  std::string reason;
  // Set when the frame breaks the protocol (a WebSocket error code): the connection fails.
  boost::system::error_code fault;
  std::uint16_t reply_code = 1000;  // the code of the close frame that answers it
};

class CloseFrameScanner {
 public:
  // Looks at bytes just received, in order; answers how many of them go on to the reader.
  // From the first byte of a close frame on, every byte stays here.
  std::size_t scan(std::string_view bytes);

  // A close frame began and is kept here.
  bool holding() const { return holding_; }
  // The kept close frame is whole, or already known to be broken.
  const std::optional<ReceivedClose>& close() const { return close_; }
  // The answer's head has ended and it is not a 101: nothing after the head goes on to the
  // reader (a refused handshake's body and trailers are never needed, and are not read). Holds
  // the head's status code where its first line gives one.
  bool declined() const { return mode_ == Mode::declined; }
  std::optional<int> declined_status() const { return declined_status_; }

 private:
  enum class Mode { head, frames, declined };
  void scan_head(char c);
  void hold(char c);
  void judge_close();

  Mode mode_ = Mode::head;
  std::string head_start_;    // the first bytes of the answer, to see whether it is a 101
  int head_end_matched_ = 0;  // how much of "\r\n\r\n" was just seen
  unsigned char header_[14] = {};
  std::size_t header_bytes_ = 0;
  std::uint64_t payload_left_ = 0;
  bool holding_ = false;
  std::string held_;  // the close frame so far
  std::optional<ReceivedClose> close_;
  std::optional<int> declined_status_;
};

// A valid close code to receive: 1000–1003, 1007–1013 and 3000–4999.
bool is_receivable_close_code(std::uint16_t code);

}  // namespace tarmel::realtime::detail
