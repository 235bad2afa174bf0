/*
 * Creates a folder chain depth-first, parents before children, each with mode 0700.
 */
#include "platform/detail/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tarmel::platform::detail {

bool make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // The recursion ends at the root, whose parent_path is itself.
  if (dir.has_parent_path() && dir.parent_path() != dir && !make_private_dirs(dir.parent_path())) {
    return false;
  }
  // On EEXIST the re-check turns a non-folder at that name into false.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST)
    return std::filesystem::is_directory(dir, ec);
  return false;
}

}  // namespace tarmel::platform::detail
