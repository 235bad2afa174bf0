#pragma once
// Undoing an answer's Content-Encoding in the task that owns the answer, a step at a time.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

// A completed answer with body bytes and a Content-Encoding header.
bool needs_decoding(const TransferResult& answer);

// Decodes the body of a completed answer as its Content-Encoding headers say, kDecodeStep bytes
// of output per step, yielding to the runtime between steps (an abort of the task ends the work
// there). Past `bound` decoded bytes the answer fails with body_limit_exceeded; bytes that are not
// what their coding says fail it as body_failed (the codec's words in `detail`). A coding this
// program does not decode leaves the bytes as they came and sets `decoding_note`. The encoded
// bytes' pages go back as the decoding passes them.
//
// Call it only when needs_decoding(answer): a co_await in a task that was aborted meanwhile throws.
boost::asio::awaitable<void> decode_answer(TransferResult& answer,
                                           std::optional<std::size_t> bound);

}  // namespace tarmel::http_client
