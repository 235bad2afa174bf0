#pragma once
// Turning what the engine received into the fields of a captured response: header pairs,
// the size text and the body texts.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_client/transfer_result.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tarmel::http_client {

// Bodies up to this size get an indented or copied body_pretty; larger ones get "".
inline constexpr std::uint64_t kPrettyLimit = 262'144;

struct CapturedHeaders {
  // One pair per value: lower-case names in order of first arrival, all values of one name
  // together; a value that is not visible ASCII (or tab) shows as "<binary>".
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string content_type;  // the last Content-Type's value, "" without one
};
CapturedHeaders capture_headers(const std::vector<RawHeader>& raw);

// "{} B" below 1,024 bytes, "{:.2} KB" below 1,048,576, else "{:.2} MB".
std::string human_size(std::uint64_t bytes);

struct BodyTexts {
  std::string raw;     // the bytes as UTF-8, ill-formed sequences replaced by U+FFFD
  std::string pretty;  // indented JSON, a copy of raw, or ""
  bool is_json = false;
  // raw and pretty together would pass the bound: pretty was not made.
  bool past_bound = false;
};
// Takes the body buffer over (no copy when it is valid UTF-8). `size_bytes`: the bytes that
// were received, when `bytes` is their text already (replacements made); else its size.
// `bound`: the most raw and pretty may hold together; a pretty text that would pass it is
// counted, never made.
// `pool`: where a large JSON text's parts are checked at once (none: one walk).
BodyTexts capture_body(std::string&& bytes, const std::string& content_type,
                       std::optional<std::uint64_t> size_bytes = std::nullopt,
                       std::size_t bound = SIZE_MAX, boost::asio::thread_pool* pool = nullptr);

// True when the text is one JSON value with white space around it, by the same rules as the
// value-tree parse (at most 127 nested arrays and objects, surrogate escapes only in pairs,
// numbers within the double range); builds nothing.
bool is_valid_json_text(std::string_view text);

// The same answer, with parts of about `part_bytes` walked ahead on `pool` at once: each part
// from the first `}, {` in it, as though inside an array, which the walk that comes to that
// place tells right or wrong (then the part's walk counts, or is not used). Parts no thread has
// begun by the time the walk comes to them are walked by it; no thread reads the text after
// this returns. Without a pool every part is walked ahead on this thread first (the same
// answer; for tests of how the parts are joined).
bool is_valid_json_text_in_parts(std::string_view text, boost::asio::thread_pool* pool,
                                 std::size_t part_bytes);

}  // namespace tarmel::http_client
