#pragma once
// The reading context for value-tree input: holds the first error (value-tree errors carry
// no position) and whether the tree is kept content (see below).

#include <string>
#include <utility>

#include "json/error.hpp"

namespace tarmel::json {

class ValueInput {
 public:
  // Kept content is what an internally tagged record keeps while it looks for its tag. It
  // reads like a value tree except that an enumeration's one-member object may hold an empty
  // object instead of null, and a positional record with too many elements gives
  // "invalid length {n}, expected {m} elements in sequence" in place of
  // "invalid length {n}, expected fewer elements in array".
  explicit ValueInput(bool content = false) : content_(content) {}

  bool content() const { return content_; }

  // Records the error (the first one is kept); returns false.
  bool fail(std::string message) {
    if (!failed_) {
      failed_ = true;
      message_ = std::move(message);
    }
    return false;
  }
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  Error take_error() { return Error{std::move(message_), std::nullopt}; }

 private:
  bool content_;
  bool failed_ = false;
  std::string message_;
};

}  // namespace tarmel::json
