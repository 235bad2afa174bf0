#include "rpc/answer_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "json/utf8.hpp"
#include "json/write.hpp"
#include "rpc/json_answer.hpp"
#include "rpc/socket_deadline.hpp"

namespace tarmel::rpc {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Bytes of a JSON-string piece escaped at a time: large enough that each block is one
// system call's worth, small enough that the buffer stays in the caches and is reused.
constexpr std::size_t kEscapeBlock = 256 * 1024;
// Buffers handed to one system call (the kernel takes up to 1,024; Asio passes 64).
constexpr std::size_t kBuffersPerCall = 64;

// Texts queued for the socket, written by flush() with as few system calls as the socket allows.
class Outbox {
 public:
  Outbox(tcp::socket& socket, SocketDeadline& deadline) : socket_(socket), deadline_(deadline) {}

  void add(std::string_view text) {
    if (!text.empty()) queued_.emplace_back(text.data(), text.size());
  }

  // Writes everything queued, waiting for room when the socket is full. False when the peer
  // went away or the deadline passed.
  asio::awaitable<bool> flush() {
    std::size_t at = 0;  // first buffer not wholly written
    while (at < queued_.size()) {
      if (deadline_.expired()) co_return false;
      const std::span<const asio::const_buffer> batch(
          queued_.data() + at, std::min(kBuffersPerCall, queued_.size() - at));
      boost::system::error_code ec;
      std::size_t n = socket_.write_some(batch, ec);
      if (ec == asio::error::would_block) {
        deadline_.arm();
        auto [wait_ec] = co_await socket_.async_wait(tcp::socket::wait_write,
                                                     asio::as_tuple(asio::use_awaitable));
        if (wait_ec) co_return false;
        continue;
      }
      if (ec) co_return false;
      if (n > 0) deadline_.progress();
      for (; n > 0 && n >= queued_[at].size(); ++at) n -= queued_[at].size();
      if (n > 0) queued_[at] += n;
    }
    queued_.clear();
    co_return true;
  }

 private:
  tcp::socket& socket_;
  SocketDeadline& deadline_;
  std::vector<asio::const_buffer> queued_;
};

// The check every JSON answer passes, made piece by piece: a piece with ill-formed UTF-8 is
// replaced by its repaired copy, the rest stay where they lie. Pieces begin and end next to
// ASCII bytes, so no sequence is cut and the repair is the one the joined text would get. An
// escaped piece is repaired in its raw form: escapes replace ASCII bytes by ASCII bytes.
void repair_utf8(Answer& answer) {
  if (!is_utf8_answer_text(answer.body)) answer.body = json::to_utf8_lossy(std::move(answer.body));
  for (AnswerPiece& piece : answer.more) {
    if (piece.utf8_known || is_utf8_answer_text(piece.text)) continue;
    AnswerPiece repaired =
        piece.json_string
            ? AnswerPiece::json_string_of(json::to_utf8_lossy(piece.text), true)
            : AnswerPiece::shared(
                  std::make_shared<const std::string>(json::to_utf8_lossy(piece.text)), true);
    piece = std::move(repaired);
  }
}

}  // namespace

asio::awaitable<bool> write_answer(tcp::socket& socket, Answer& answer,
                                   std::chrono::milliseconds write_idle) {
  if (answer.content_type == kJsonContentType) repair_utf8(answer);
  const std::string head = format_answer_head(answer);
  SocketDeadline deadline(socket, std::nullopt, write_idle);
  deadline.count_send_queue();
  Outbox out(socket, deadline);
  out.add(head);
  out.add(answer.body);
  std::string escaped;  // one block of a JSON-string piece, reused
  for (const AnswerPiece& piece : answer.more) {
    if (!piece.json_string) {
      out.add(piece.text);
      continue;
    }
    const std::string_view text = piece.text;
    for (std::size_t at = 0;;) {
      escaped.clear();
      if (at == 0) escaped += '"';
      const std::string_view block = text.substr(at, kEscapeBlock);
      json::write_string_contents(escaped, block);
      at += block.size();
      if (at == text.size()) escaped += '"';
      out.add(escaped);
      // What is queued goes out before the buffer is written again.
      if (!co_await out.flush()) co_return false;
      if (at == text.size()) break;
    }
  }
  co_return co_await out.flush();
}

std::size_t answer_owned_bytes(const Answer& answer) {
  std::size_t n = answer.body.capacity();
  for (const auto& p : answer.more) {
    if (p.json_string) n += p.text.size();
  }
  return n;
}

}  // namespace tarmel::rpc
