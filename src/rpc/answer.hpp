#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarmel::rpc {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kPageContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kFaviconContentType = "text/plain";
inline constexpr std::string_view kBodyContentType = "text/plain; charset=utf-8";

// One complete answer of the server.
struct Answer {
  std::uint16_t status = 200;
  std::string body;
  std::string_view content_type = kJsonContentType;
  // The page answer also carries nosniff and frame-ancestors 'none'.
  bool page_headers = false;
};

// A JSON answer; `json` is the compact JSON text of one object.
Answer json_answer(std::uint16_t status, std::string json);
// {"error": text} with `status`.
Answer error_answer(std::uint16_t status, std::string_view text);

// 200 OK, 204 No Content, 400 Bad Request, 403 Forbidden, 404 Not Found; else Server Error.
std::string_view reason_phrase(std::uint16_t status);

// The head of an answer: status line, Content-Type, Content-Length, Cache-Control: no-store,
// Connection: close (and the page's two headers), then the blank line.
std::string format_answer_head(const Answer& answer);

// Text as a JSON string literal, quotes included; ill-formed UTF-8 is replaced first.
std::string json_quote(std::string_view text);

}  // namespace tarmel::rpc
