#include "rpc/answer_writer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <future>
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

// A JSON-string piece of this size or more is escaped ahead of the writer on the pool, a few
// blocks at once, while the writer hands the escaped blocks to the socket in their order.
constexpr std::size_t kAheadFrom = 4u << 20;
constexpr std::size_t kAheadBlock = 1u << 20;
constexpr std::size_t kAheadBlocks = 4;

// One block of a piece: its escaped text (the opening quote before the first block, the closing
// one after the last). Escaped by whichever begins it first, a pool thread or the writer, so the
// writer never waits for a block that no thread has begun (the pool's threads may all be busy
// with long work) and waits for one that a thread has begun only as long as that thread takes.
struct AheadBlock {
  std::shared_ptr<const void> keep;  // keeps the piece's text alive for a pool thread
  std::string_view text;             // the piece's whole text
  std::size_t at = 0;
  std::size_t size = 0;
  std::string escaped;
  std::atomic<bool> begun{false};
  std::promise<void> done;  // set by a pool thread that escaped it
  std::future<void> escaped_by_pool = done.get_future();

  void escape() {
    escaped.clear();
    if (at == 0) escaped += '"';
    json::write_string_contents(escaped, text.substr(at, size));
    if (at + size == text.size()) escaped += '"';
  }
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

namespace {

// Writes a large JSON-string piece whose blocks are escaped ahead on `pool`.
asio::awaitable<bool> write_escaped_ahead(Outbox& out, const AnswerPiece& piece,
                                          asio::thread_pool& pool) {
  const std::string_view text = piece.text;
  std::deque<std::shared_ptr<AheadBlock>> ahead;
  std::size_t next = 0;  // the first byte no block holds yet
  auto begin_block = [&](std::string buffer) {
    auto block = std::make_shared<AheadBlock>();
    block->keep = piece.keep;
    block->text = text;
    block->at = next;
    block->size = std::min(kAheadBlock, text.size() - next);
    block->escaped = std::move(buffer);
    next += block->size;
    ahead.push_back(block);
    asio::post(pool, [block] {
      if (block->begun.exchange(true)) return;
      try {
        block->escape();
        block->done.set_value();
      } catch (...) {
        block->done.set_exception(std::current_exception());
      }
    });
  };
  while (ahead.size() < kAheadBlocks && next < text.size()) begin_block({});
  while (!ahead.empty()) {
    std::shared_ptr<AheadBlock> block = std::move(ahead.front());
    ahead.pop_front();
    if (!block->begun.exchange(true)) {
      block->escape();
    } else {
      block->escaped_by_pool.get();
    }
    out.add(block->escaped);
    // What is queued goes out before the buffer is used again.
    if (!co_await out.flush()) co_return false;
    if (next < text.size()) begin_block(std::move(block->escaped));
  }
  co_return true;
}

}  // namespace

asio::awaitable<bool> write_answer(tcp::socket& socket, Answer& answer,
                                   std::chrono::milliseconds write_idle,
                                   asio::thread_pool* escape_pool) {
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
    if (escape_pool != nullptr && piece.keep && piece.text.size() >= kAheadFrom) {
      if (!co_await out.flush()) co_return false;
      if (!co_await write_escaped_ahead(out, piece, *escape_pool)) co_return false;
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
