#pragma once
// Undoing an answer's Content-Encoding in the task that owns the answer, a step at a time.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <span>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

// The fields of the answer's final head, without its trailers: only they name its codings.
std::span<const RawHeader> head_fields(const TransferResult& answer);

// A completed answer whose head has a Content-Encoding field (a 204 or a 304 has no body to
// decode).
bool needs_decoding(const TransferResult& answer);

// Decodes the body of a completed answer as its head's Content-Encoding fields say, kDecodeStep
// bytes of output per step, yielding to the runtime between steps (an abort of the task ends the
// work there). A head naming more than kMaxCodings codings fails the answer as bad_framing before
// anything is decoded. When the bytes all layers make or skip (kept or dropped) pass `bound`, the
// answer fails with body_limit_exceeded; bytes that are not
// what their coding says fail it as body_failed (the codec's words in `detail`). A coding this
// program does not decode leaves the bytes as they came and sets `decoding_note`. The encoded
// bytes' pages go back as the decoding passes them.
//
// Call it only when needs_decoding(answer): a co_await in a task that was aborted meanwhile throws.
boost::asio::awaitable<void> decode_answer(TransferResult& answer,
                                           std::optional<std::size_t> bound);

}  // namespace tarmel::http_client
