#pragma once
// The text of an answer's body made a step at a time: each ill-formed UTF-8 sequence replaced by
// U+FFFD (one per maximal subpart), well-formed bytes passed unchanged. The length is counted
// before any of the text is made; the bytes' pages go back as the text passes them.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/large_buffer.hpp"

namespace tarmel::http_client {

class BodyTextSteps {
 public:
  // `step`: bytes looked at in one step, at least 1 (a step may take up to three more, to end
  // where no sequence is cut).
  explicit BodyTextSteps(GrowingBytes bytes, std::size_t step);

  // Counts the text of one more step; false once every step is counted.
  bool count_step();
  // The text's length as counted, and whether the bytes are well-formed UTF-8 (then the text
  // is the bytes). Valid once count_step has given false.
  std::size_t text_size() const { return size_; }
  bool bytes_valid() const { return valid_; }

  // Makes one more step of the text (room for text_size() is reserved by the first); false
  // once all of it is made.
  bool make_step();
  // The text made, the bytes let go.
  std::string take_text();

 private:
  std::size_t step_end(std::size_t at) const;

  GrowingBytes bytes_;
  std::string_view view_;
  std::size_t step_;
  std::size_t counted_ = 0;  // bytes counted so far
  std::size_t made_ = 0;     // bytes made into text so far
  std::size_t size_ = 0;
  bool valid_ = true;
  std::string text_;
};

}  // namespace tarmel::http_client
