#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarmel::rpc {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kPageContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kFaviconContentType = "text/plain";
inline constexpr std::string_view kBodyContentType = "text/plain; charset=utf-8";

// A part of an answer's text that is not copied into it: a text kept elsewhere (a
// collection's JSON text, shared with the store), a response body handed over whole, or a
// constant. The writer sends it from where it lies.
struct AnswerPiece {
  std::string_view text;
  std::shared_ptr<const void> keep;  // keeps `text` alive; empty for a constant
  // `text` goes out as a JSON string: quotes around it, escapes made while it is written.
  bool json_string = false;
  // `text` is known to be well-formed UTF-8 (the writer checks the other pieces).
  bool utf8_known = false;
  std::size_t size = 0;  // bytes it takes in the answer

  // A constant text (a separator between kept texts).
  static AnswerPiece constant(std::string_view text);
  // A shared text, sent as it is.
  static AnswerPiece shared(std::shared_ptr<const std::string> text, bool utf8_known);
  // A text moved in and sent as a JSON string. `string_size`: its size as a JSON string when
  // the caller measured it already (json::string_size), else 0.
  static AnswerPiece json_string_of(std::string text, bool utf8_known, std::size_t string_size = 0);
};

// One complete answer of the server.
struct Answer {
  Answer(std::uint16_t status_ = 200, std::string body_ = {},
         std::string_view content_type_ = kJsonContentType, bool page_headers_ = false)
      : status(status_),
        body(std::move(body_)),
        content_type(content_type_),
        page_headers(page_headers_) {}

  std::uint16_t status = 200;
  std::string body;
  std::string_view content_type = kJsonContentType;
  // The page answer also carries nosniff and frame-ancestors 'none'.
  bool page_headers = false;
  // The answer's text goes on after `body` with these, in order. Large answers are built this
  // way so that they are never joined into one buffer; most answers have none.
  std::vector<AnswerPiece> more;

  // Bytes of the whole text.
  std::size_t size() const;
  // The whole text joined (`body`, then the pieces as they go out).
  std::string text() const;
};

// A JSON answer; `json` is the compact JSON text of one object.
Answer json_answer(std::uint16_t status, std::string json);
// {"error": text} with `status`.
Answer error_answer(std::uint16_t status, std::string_view text);

// 200 OK, 204 No Content, 400 Bad Request, 403 Forbidden, 404 Not Found; else Server Error.
std::string_view reason_phrase(std::uint16_t status);

// The head of an answer: status line, Content-Type, Content-Length (of the whole text),
// Cache-Control: no-store, Connection: close (and the page's two headers), then the blank line.
std::string format_answer_head(const Answer& answer);

// Text as a JSON string literal, quotes included; ill-formed UTF-8 is replaced first.
std::string json_quote(std::string_view text);

}  // namespace tarmel::rpc
