#pragma once
// Version numbers of builds: the running build's and the manifest's, read as three numbers.

#include <compare>
#include <cstdint>
#include <string_view>

namespace tarmel::updater {

struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// Never fails: leading "v"/"V" (any number) dropped, cut at the first "-" or "+", then the
// first three "."-separated parts; a part that is empty, not all digits or past 2^32 - 1
// counts as 0, a missing one too.
VersionTriple parse_version(std::string_view text);

}  // namespace tarmel::updater
