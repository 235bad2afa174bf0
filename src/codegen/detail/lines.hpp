#pragma once
// Line building and JSON body parsing shared by the language writers.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tarmel::codegen::detail {

// Lines joined by line feeds, with no line feed after the last one. Each line is started
// with line() and may be extended by appending to out() before the next line starts.
class Lines {
 public:
  explicit Lines(std::string& out) : out_(out) {}
  std::string& line(std::string_view text = {}) {
    if (started_) out_ += '\n';
    started_ = true;
    out_ += text;
    return out_;
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool started_ = false;
};

// The body text trimmed and parsed as one JSON value; none when it does not parse.
std::optional<json::Value> parse_json_body(std::string_view body_text);

}  // namespace tarmel::codegen::detail
