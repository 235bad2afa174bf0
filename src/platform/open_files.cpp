/*
 * Lifts the open-descriptor soft limit to the hard limit.
 */
#include "platform/open_files.hpp"

#include <sys/resource.h>

namespace tarmel::platform {

bool raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // Already at the hard limit: nothing to change, so this counts as success.
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace tarmel::platform
