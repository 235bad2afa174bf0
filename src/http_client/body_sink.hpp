#pragma once
// A receiver of a response as it arrives, for exchanges that must not wait for the whole
// body (event streams).

#include <string_view>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

// Both calls run on the engine's own strand, in arrival order, and must return quickly (no
// waiting, no engine calls). The body then never collects in the result.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final response head is complete: status_code and headers of `head` are set.
  virtual void on_head(const TransferResult& head) = 0;
  // One piece of the decoded body. False stops the exchange (it fails as body_failed).
  virtual bool on_body(std::string_view piece) = 0;
};

}  // namespace tarmel::http_client
