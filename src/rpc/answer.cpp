/*
 * Builds the bytes of an Answer: the HTTP head and, through text(), the whole text. Each
 * AnswerPiece factory sets `size` to the bytes the piece takes once written. Answer::size sums
 * those sizes without joining anything, and format_answer_head sends that sum as Content-Length.
 * text() joins the same bytes in the same order, so the two agree only while every piece's size is
 * right.
 */
#include "rpc/answer.hpp"

#include "json/utf8.hpp"
#include "json/write.hpp"

namespace tarmel::rpc {

AnswerPiece AnswerPiece::constant(std::string_view text) {
  AnswerPiece p;
  p.text = text;
  p.utf8_known = true;
  p.size = text.size();
  return p;
}

AnswerPiece AnswerPiece::shared(std::shared_ptr<const std::string> text, bool utf8_known) {
  AnswerPiece p;
  // The view and the size are taken before `text` is moved into `keep`; after the move `text` is
  // empty, while the string itself stays where it was, now owned by `keep`.
  p.text = *text;
  p.size = text->size();
  p.utf8_known = utf8_known;
  p.keep = std::move(text);
  return p;
}

AnswerPiece AnswerPiece::json_string_of(std::string text, bool utf8_known,
                                        std::size_t string_size) {
  auto kept = std::make_shared<const std::string>(std::move(text));
  AnswerPiece p;
  p.text = *kept;
  p.json_string = true;
  p.utf8_known = utf8_known;
  // Zero means the caller did not measure, so the piece is measured here; a size the caller
  // measured must match what write_string produces, or Content-Length disagrees with the bytes
  // sent.
  p.size = string_size != 0 ? string_size : json::string_size(p.text);
  p.keep = std::move(kept);
  return p;
}

std::size_t Answer::size() const {
  std::size_t n = body.size();
  for (const auto& p : more) n += p.size;
  return n;
}

std::string Answer::text() const {
  std::string out;
  out.reserve(size());
  out += body;
  for (const auto& p : more) {
    // The stored text is raw: its quotes and escapes are made only here, which is why such a
    // piece's `size` is its escaped length rather than text.size().
    if (p.json_string) {
      json::write_string(out, p.text);
    } else {
      out += p.text;
    }
  }
  return out;
}

Answer json_answer(std::uint16_t status, std::string json) {
  return Answer{status, std::move(json), kJsonContentType, false};
}

Answer error_answer(std::uint16_t status, std::string_view text) {
  return json_answer(status, "{\"error\":" + json_quote(text) + "}");
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    // Any other code, such as 413 or 500, gets this phrase.
    default:
      return "Server Error";
  }
}

std::string format_answer_head(const Answer& answer) {
  std::string head;
  head.reserve(192);
  head += "HTTP/1.1 ";
  head += std::to_string(answer.status);
  head += ' ';
  head += reason_phrase(answer.status);
  head += "\r\nContent-Type: ";
  head += answer.content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(answer.size());
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (answer.page_headers) {
    head +=
        "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
  }
  head += "\r\n";
  return head;
}

std::string json_quote(std::string_view raw) {
  // The repair comes first so that every byte from 0x20 up, each byte of a multi-byte sequence
  // included, can be copied through unchanged below.
  const std::string text = json::to_utf8_lossy(raw);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tarmel::rpc
