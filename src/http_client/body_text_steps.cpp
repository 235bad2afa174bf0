#include "http_client/body_text_steps.hpp"

#include <algorithm>

#include "json/utf8.hpp"

namespace tarmel::http_client {

BodyTextSteps::BodyTextSteps(GrowingBytes bytes, std::size_t step)
    : bytes_(std::move(bytes)), view_(bytes_.view()), step_(std::max<std::size_t>(step, 1)) {}

std::size_t BodyTextSteps::step_end(std::size_t at) const {
  return json::utf8_lossy_step_end(view_, at, step_);
}

bool BodyTextSteps::count_step() {
  if (counted_ >= view_.size()) return false;
  const std::size_t stop = step_end(counted_);
  const std::string_view step = view_.substr(counted_, stop - counted_);
  // Validity, not length, says whether the bytes pass as they are: a character cut after three
  // of its four bytes is replaced by three bytes. One walk gives both.
  const json::Utf8LossyMeasure m = json::measure_utf8_lossy(step);
  size_ += m.size;
  valid_ = valid_ && m.valid;
  counted_ = stop;
  return true;
}

bool BodyTextSteps::make_step() {
  if (made_ >= view_.size()) return false;
  if (made_ == 0) reserve_large(text_, size_);
  const std::size_t stop = step_end(made_);
  const std::string_view step = view_.substr(made_, stop - made_);
  if (valid_) {
    text_.append(step);
  } else {
    json::append_utf8_lossy(text_, step);
  }
  made_ = stop;
  bytes_.release_before(made_);
  return true;
}

std::string BodyTextSteps::take_text() {
  bytes_.clear();
  view_ = {};
  return std::move(text_);
}

}  // namespace tarmel::http_client
