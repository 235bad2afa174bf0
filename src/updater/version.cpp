/*
 * Reads a version text as three unsigned 32-bit numbers for ordering. parse_version trims the
 * text, strips any leading v/V and cuts off everything from the first "-" or "+". It then hands up
 * to three dot-separated parts to read_part, which turns any part it cannot read into 0.
 */
#include "updater/version.hpp"

#include "base/unicode.hpp"

namespace tarmel::updater {
namespace {

std::uint32_t read_part(std::string_view part) {
  if (part.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Overflow is checked after each digit, so "4294967295" is kept while "4294967296" gives 0.
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
  text = trim(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  std::uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    parts[i] = read_part(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

}  // namespace tarmel::updater
