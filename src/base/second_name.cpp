#include "base/second_name.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarmel {
namespace {

enum class At { gone, same, other, unknown };

// What stands at `path` now, compared with the file `file`.
At what_is_at(const char* path, const struct stat& file) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return errno == ENOENT ? At::gone : At::unknown;
  return st.st_dev == file.st_dev && st.st_ino == file.st_ino ? At::same : At::other;
}

}  // namespace

SecondNameResult move_by_second_name(const char* from, const char* to) {
  struct stat file {};
  if (::lstat(from, &file) != 0) return {SecondName::not_moved, errno};
  if (::link(from, to) != 0) {
    const int err = errno;
    // A link that reports a failure may have been made all the same.
    if (what_is_at(to, file) != At::same) return {SecondName::not_moved, err};
  }
  if (::unlink(from) == 0) return {SecondName::moved, 0, true};
  const int err = errno;
  switch (what_is_at(from, file)) {
    case At::gone:
    case At::other:  // the old name went (and was taken again): the file is under `to` alone
      return {SecondName::moved, 0, true};
    case At::unknown:
      return {SecondName::both_names, err, true};
    case At::same:
      break;
  }
  // The old name still holds the file: the second name can go.
  if (::unlink(to) == 0 || what_is_at(to, file) == At::gone)
    return {SecondName::not_moved, err, true};
  return {SecondName::both_names, err, true};
}

}  // namespace tarmel
