#pragma once
// The lines libcurl hands the header callback for one hop, read in order: the heads (interim
// 1xx heads, then the final one), and after a chunked body its trailers. Once the final head
// has ended, no line starts a head, whatever it begins with: every later line is a trailer.
// Head and trailer lines count against one bound together, and the count never goes down
// within the hop.

#include <cstddef>
#include <string_view>

#include "http_client/transfer_result.hpp"

namespace tarmel::http_client::detail {

// Bounds on what one hop's answer sends outside its body: its heads and its trailers.
inline constexpr std::size_t kMaxHeadBytes = 1 << 20;
inline constexpr std::size_t kMaxHeadLines = 1000;

class HeadLines {
 public:
  enum class Step {
    read,              // the piece was read
    final_head_ended,  // the piece ended the final head (a status that is not 1xx, or a 101)
    too_large,         // the piece passed the bound; the answer fails
  };

  // Reads one piece: one whole line, or (after libcurl held the lines of a paused hop) several
  // joined. Fields go to `r.headers`, a trailer's after the head's (counted in
  // `r.trailer_fields`); a status line sets `r.status_code` and drops an interim head's fields.
  Step read(std::string_view piece, TransferResult& r);

  // The final head has ended: what comes now are trailers.
  bool in_trailers() const { return in_trailers_; }
  std::size_t lines() const { return lines_; }
  std::size_t bytes() const { return bytes_; }

 private:
  Step read_line(std::string_view line, TransferResult& r);

  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
  bool in_trailers_ = false;
};

}  // namespace tarmel::http_client::detail
