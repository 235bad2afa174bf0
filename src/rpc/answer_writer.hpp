#pragma once
// Writing one answer to a connection's socket.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>

#include "rpc/answer.hpp"

namespace tarmel::rpc {

// Writes the answer's head and text to `socket`, which is in non-blocking mode: what the socket
// takes at once is written at once, and only the rest waits for room. `body` and the pieces go
// out from where they lie, many to a system call (never joined into one buffer); a JSON-string
// piece is escaped a block at a time into one buffer that is reused. A JSON answer that is not
// well-formed UTF-8 goes out as one text with the ill-formed sequences replaced. Gives false
// when the peer went away before the answer was out, or took no byte of it for `write_idle`
// (a peer that never reads would otherwise hold the answer's memory for good): bytes taken
// out of the socket's send queue count, not only the writes they make room for.
// `escape_pool`: where a large JSON-string piece is escaped ahead of the writer, a few blocks at
// once (none: each block on the writer's thread as it goes out).
boost::asio::awaitable<bool> write_answer(
    boost::asio::ip::tcp::socket& socket, Answer& answer,
    std::chrono::milliseconds write_idle = std::chrono::milliseconds(30'000),
    boost::asio::thread_pool* escape_pool = nullptr);

// The bytes a connection held for writing `answer` that go back to the allocator with it (its
// own text and the bodies handed to it, not the texts it shares).
std::size_t answer_owned_bytes(const Answer& answer);

}  // namespace tarmel::rpc
