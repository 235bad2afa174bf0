/*
 * Sorts the lines of the pieces libcurl hands the header callback into one hop's result. read cuts
 * a piece at each newline and passes every line to read_line. It returns too_large at once, and
 * otherwise returns final_head_ended if any line in the piece ended the head. read_line counts
 * each line, endings included, before it looks at it. A status line clears the fields gathered so
 * far; a blank line after a 1xx status other than 101 is skipped, and any other blank line moves
 * the reader into trailers for the rest of the hop.
 */
#include "http_client/detail/head_lines.hpp"

#include <string>

namespace tarmel::http_client::detail {
namespace {

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() &&
         (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

long parse_status(std::string_view status_line) {
  // "HTTP/1.1 200 Reason"
  auto sp = status_line.find(' ');
  // Needs three characters after the first space: for "HTTP/1.1 20" (size 11, sp 8) 8 + 4 > 11, so
  // the status is 0.
  if (sp == std::string_view::npos || status_line.size() < sp + 4) return 0;
  long code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    char c = status_line[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

}  // namespace

HeadLines::Step HeadLines::read(std::string_view piece, TransferResult& r) {
  Step step = Step::read;
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    // A piece with no trailing newline is read whole as its last line.
    const std::size_t len = end == std::string_view::npos ? piece.size() : end + 1;
    const Step s = read_line(piece.substr(0, len), r);
    if (s == Step::too_large) return s;
    if (s == Step::final_head_ended) step = s;
    piece.remove_prefix(len);
  }
  return step;
}

HeadLines::Step HeadLines::read_line(std::string_view line, TransferResult& r) {
  bytes_ += line.size();
  // The line that passes either bound fails the hop.
  if (++lines_ > kMaxHeadLines || bytes_ > kMaxHeadBytes) return Step::too_large;
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\r' || content.back() == '\n'))
    content.remove_suffix(1);
  if (!in_trailers_) {
    if (content.starts_with("HTTP/")) {
      // A new head: an interim head's fields are not the answer's.
      r.headers.clear();
      r.trailer_fields = 0;
      r.status_code = parse_status(content);
      return Step::read;
    }
    if (content.empty()) {
      const long code = r.status_code;
      // A status of 0, from an unreadable status line, also ends the final head.
      if (code >= 100 && code < 200 && code != 101) return Step::read;  // an interim head
      in_trailers_ = true;
      return Step::final_head_ended;
    }
  }
  if (content.empty()) return Step::read;
  if ((content.front() == ' ' || content.front() == '\t') && !r.headers.empty()) {
    // A folded continuation line belongs to the previous field's value (a trailer's never to
    // a field of the head).
    if (in_trailers_ && r.trailer_fields == 0) return Step::read;
    auto& last = r.headers.back();
    last.value += ' ';
    last.value += trim_ows(content);
    return Step::read;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return Step::read;
  r.headers.push_back(RawHeader{std::string(content.substr(0, colon)),
                                std::string(trim_ows(content.substr(colon + 1)))});
  if (in_trailers_) ++r.trailer_fields;
  return Step::read;
}

}  // namespace tarmel::http_client::detail
