#pragma once
// The texts a failed exchange reaches the user with.

#include <cstddef>
#include <string>
#include <string_view>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client {

// "Connection timed out." for a time limit reached before the answer's head;
// "Connection failed: {}" when no connection could be set up; "Failed reading response
// stream: {}" when the body could not be read; "HTTP error: {}" otherwise. The inserted
// description is one of "builder error", "error sending request", "error following
// redirect", "error decoding response body", with " for url ({})" when it concerns a URL.
std::string exchange_error_text(const TransferResult& result);

// The description alone, without the prefix: "error sending request for url (…)", "error
// following redirect for url (…)", "builder error", "error decoding response body", "operation
// timed out for url (…)".
std::string exchange_failure_description(const TransferResult& result);

// A bound in bytes as people read it: "1 GiB", "256 MiB", "64 KiB" when it is a whole number
// of those, else "{n} bytes".
std::string byte_bound_text(std::size_t bytes);

// "Failed reading response stream: the response body is larger than {bound}": the answer's
// body passed the bound a send holds (the bound as byte_bound_text writes it).
std::string body_too_large_text(std::size_t bound);

// "Cannot read attachment `{path}`: {reason}"
std::string attachment_error_text(std::string_view path, std::string_view reason);

}  // namespace tarmel::http_client
