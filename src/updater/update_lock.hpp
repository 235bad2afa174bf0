#pragma once
// The lock beside the program's file that one install holds from its check of that file to
// the end of its hand-off, and that start-up takes before it clears an update's leftovers.

#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"

namespace tarmel::updater {

// Why the lock was not taken.
enum class LockRefusal {
  busy,        // another process holds it
  unwritable,  // its file cannot be made (a folder this run cannot write to)
  not_a_file,  // something that is not a regular file lies under its name
};

class UpdateLock {
 public:
  // P + ".update-lock".
  static std::filesystem::path path_for(const std::filesystem::path& program);

  // Takes the lock without waiting, and without ever blocking on what lies under its name:
  // a link, a folder, a named pipe or a device there is refused as `not_a_file`, never
  // opened for use. None, with `why` set, when it is not taken.
  static std::optional<UpdateLock> try_take(const std::filesystem::path& program, LockRefusal& why);

  UpdateLock(UpdateLock&&) noexcept = default;
  UpdateLock& operator=(UpdateLock&&) noexcept = default;
  ~UpdateLock() { release(); }

  // Removes the lock's file, then lets the lock go.
  void release();

 private:
  UpdateLock(std::filesystem::path file, UniqueFd fd)
      : file_(std::move(file)), fd_(std::move(fd)) {}
  std::filesystem::path file_;
  UniqueFd fd_;
};

// The refusal of something under the lock's name that is not a regular file.
std::string lock_not_a_file_text(const std::filesystem::path& program);

}  // namespace tarmel::updater
