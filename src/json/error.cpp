/*
 * Builds the reader's error texts. These are a message with an optional line and column suffix,
 * and the record-reader messages for missing, duplicate, wrongly typed or unknown input, each
 * joined from the parts the caller passes.
 */
#include "json/error.hpp"

namespace tarmel::json {

std::string Error::to_string() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_length(std::size_t n, std::string_view expecting) {
  std::string s = "invalid length " + std::to_string(n) + ", expected ";
  s += expecting;
  return s;
}

namespace {
// Shared shape of invalid_type and invalid_value: the prefix, the found part, then ", expected "
// and what was wanted.
std::string found_expected(std::string_view what, std::string_view found,
                           std::string_view expecting) {
  std::string s(what);
  s += found;
  s += ", expected ";
  s += expecting;
  return s;
}
}  // namespace

std::string invalid_type(std::string_view found, std::string_view expecting) {
  return found_expected("invalid type: ", found, expecting);
}

std::string invalid_value(std::string_view found, std::string_view expecting) {
  return found_expected("invalid value: ", found, expecting);
}

std::string unknown_variant(std::string_view text, const std::string_view* names,
                            std::size_t count) {
  std::string s = "unknown variant `";
  s += text;
  s += "`, ";
  // With no names the text ends at "there are no variants". Otherwise the names are listed by
  // count: one alone, two joined by "or", and three or more after "one of", separated by commas.
  if (count == 0) {
    s += "there are no variants";
    return s;
  }
  s += "expected ";
  auto quoted = [&s](std::string_view n) {
    s += '`';
    s += n;
    s += '`';
  };
  if (count == 1) {
    quoted(names[0]);
  } else if (count == 2) {
    quoted(names[0]);
    s += " or ";
    quoted(names[1]);
  } else {
    s += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) s += ", ";
      quoted(names[i]);
    }
  }
  return s;
}

std::string length_text(std::string_view expecting, std::size_t n) {
  std::string s(expecting);
  // The singular is used only when n is exactly 1; 0 and 2 both give "elements".
  s += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  return s;
}

std::string elements_in_sequence(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence")
                : std::to_string(n) + " elements in sequence";
}

}  // namespace tarmel::json
