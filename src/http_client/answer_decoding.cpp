#include "http_client/answer_decoding.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <memory>
#include <new>

#include "http_client/content_decoder.hpp"
#include "http_client/header_check.hpp"

// GCC 12 reports the inlined release of Asio's coroutine frames as a mismatched
// new/delete pair; both come from Asio's own frame allocator (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace tarmel::http_client {

std::span<const RawHeader> head_fields(const TransferResult& answer) {
  const std::span<const RawHeader> all(answer.headers);
  return all.first(all.size() - std::min(all.size(), answer.trailer_fields));
}

bool needs_decoding(const TransferResult& answer) {
  if (!answer.ok() || answer.status_code == 204 || answer.status_code == 304) return false;
  const std::span<const RawHeader> head = head_fields(answer);
  return std::any_of(head.begin(), head.end(),
                     [](const RawHeader& h) { return ascii_iequals(h.name, "content-encoding"); });
}

boost::asio::awaitable<void> decode_answer(TransferResult& answer,
                                           std::optional<std::size_t> bound) {
  if (!answer.ok()) co_return;
  DecodePlan plan = decode_plan(head_fields(answer), answer.status_code);
  if (plan.too_many) {
    // Refused whatever the body holds, as the HTTP library refuses such a head.
    answer.status = TransferStatus::bad_framing;
    answer.detail = too_many_codings_text();
    answer.body.clear();
    co_return;
  }
  if (answer.body.size() == 0) co_return;
  if (!plan.unknown.empty()) {
    answer.decoding_note = undecoded_note(plan.unknown);
    co_return;
  }
  if (plan.layers.empty()) co_return;

  GrowingBytes encoded = std::move(answer.body);
  answer.body.clear();
  // Every byte any layer makes or skips counts against the answer's bound, kept or not.
  ContentDecoder decoder(plan.layers, bound.value_or(std::numeric_limits<std::size_t>::max()));
  decoder.give(encoded.view(), true);
  const auto out = std::make_unique_for_overwrite<char[]>(kDecodeStep);
  GrowingBytes decoded;
  std::size_t released = 0;
  for (bool first = true;; first = false) {
    // Between two steps: what waits for the runtime runs, and an abort of the task ends here.
    if (!first)
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
    std::size_t written = 0;
    const ContentDecoder::Status st = decoder.step(out.get(), kDecodeStep, written);
    if (st == ContentDecoder::Status::over_bound ||
        (bound && written > *bound - std::min(*bound, decoded.size()))) {
      answer.status = TransferStatus::body_failed;
      answer.body_limit_exceeded = true;
      co_return;
    }
    try {
      decoded.append(std::string_view(out.get(), written));
    } catch (const std::bad_alloc&) {
      answer.status = TransferStatus::body_failed;
      answer.detail = "out of memory";
      co_return;
    }
    // The encoded bytes behind the decoder are no longer needed.
    if (decoder.used() - released >= (4u << 20)) {
      encoded.release_before(decoder.used());
      released = decoder.used();
    }
    if (st == ContentDecoder::Status::ended) break;
    if (st == ContentDecoder::Status::failed || st == ContentDecoder::Status::needs_input) {
      answer.status = TransferStatus::body_failed;
      answer.body_cut_short = false;
      answer.detail = "error decoding response body (" + decoder.error() + ")";
      co_return;
    }
  }
  answer.body = std::move(decoded);
}

}  // namespace tarmel::http_client
