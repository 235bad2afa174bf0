#pragma once
// The members a JSON text writes: its colons outside strings. Read beside a parsed tree's
// member count, it tells whether some object repeats a key (the tree keeps one of them).

#include <cstddef>
#include <string_view>

namespace tarmel::fuzz {

inline std::size_t members_written(std::string_view json) {
  std::size_t n = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ':') {
      ++n;
    }
  }
  return n;
}

}  // namespace tarmel::fuzz
