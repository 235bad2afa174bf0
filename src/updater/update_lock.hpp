#pragma once
// The lock beside the program's file that one install holds from its check of that file to
// the end of its hand-off, and that start-up takes before it clears an update's leftovers.

#include <filesystem>
#include <optional>

#include "base/unique_fd.hpp"

namespace tarmel::updater {

class UpdateLock {
 public:
  // P + ".update-lock".
  static std::filesystem::path path_for(const std::filesystem::path& program);

  // Takes the lock without waiting. None, with `busy` set, when another process holds it;
  // none with `busy` clear when its file cannot be made (a folder this run cannot write to).
  static std::optional<UpdateLock> try_take(const std::filesystem::path& program, bool& busy);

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

}  // namespace tarmel::updater
