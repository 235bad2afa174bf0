#pragma once
// A receiver of a response as it arrives, for exchanges that must not wait for the whole
// body (event streams).

#include <functional>
#include <string_view>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

// The calls run on the engine's own strand, in arrival order, and must return quickly (no
// waiting, no engine calls, no work that grows with the bytes). The body then never collects in
// the result.
class BodySink {
 public:
  enum class Take {
    taken,  // the piece is the sink's
    full,   // not taken: the engine holds it and goes on once `resume` (see on_start) is called
    stop,   // the exchange ends (it fails as body_failed)
  };

  virtual ~BodySink() = default;
  // Before anything else: `resume` (any thread, any number of times) lets an exchange whose
  // piece was answered `full` go on.
  virtual void on_start(std::function<void()> resume) { (void)resume; }
  // The final response head is complete: status_code and headers of `head` are set.
  virtual void on_head(const TransferResult& head) = 0;
  // One piece of the body as it came on the wire (its Content-Encoding not undone).
  virtual Take on_body(std::string_view piece) = 0;
};

}  // namespace tarmel::http_client
