#pragma once
// What the pending mark of an update (P + ".update-pending") says: the previous program kept as
// P.old, and the build the update puts at P. Written by the swap before that build takes P's
// name, read by a start that finds the update never confirmed (installed_program.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarmel::updater {

// A regular file's size, SHA-256 (64 lower-case hexadecimal digits) and permission bits.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
  unsigned mode = 0;
  bool operator==(const FileDigest&) const = default;
};

// A build's bytes: their number and SHA-256. Which build a file is does not depend on its
// permission bits.
struct BuildDigest {
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const BuildDigest&) const = default;
};

struct PendingMark {
  FileDigest previous;                   // P.old, as it goes back over P
  std::optional<BuildDigest> installed;  // the new build; none in marks of earlier versions
  bool operator==(const PendingMark&) const = default;
};

// The mark's text. A mark that names the installed build is of form 2; one without is of
// form 1, the form earlier versions wrote.
std::string pending_mark_text(const PendingMark& mark);

// The mark `text` holds, in either form. None for anything else (empty, cut short, another
// form, a field out of range or out of order), which describes no program.
std::optional<PendingMark> parse_pending_mark(std::string_view text);

}  // namespace tarmel::updater
