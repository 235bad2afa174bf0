#pragma once
// The text of an answer's body, made in the task that owns the answer, in steps.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "base/large_buffer.hpp"

namespace tarmel::http_client {

// Bytes handled in one step, between two yields of the task.
inline constexpr std::size_t kBodyTextStep = 2u << 20;

// The bytes as text, each ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// subpart); well-formed bytes pass unchanged. None when the text would pass `bound`: its length
// is counted before any of it is made, and the bytes are let go then.
//
// A body larger than one step is counted and made a step at a time, and the task yields to the
// runtime after each one: other work goes on meanwhile, and an abort of the task ends the work
// at the next step. The bytes' pages go back as the text passes them, so that memory held at
// once stays the text's size and a step, never bytes and text side by side.
boost::asio::awaitable<std::optional<std::string>> make_body_text(GrowingBytes bytes,
                                                                  std::size_t bound);

}  // namespace tarmel::http_client
