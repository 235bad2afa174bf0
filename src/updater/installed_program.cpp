#include "updater/installed_program.hpp"

#include <sys/stat.h>

#include <system_error>

#include "platform/data_dir.hpp"
#include "updater/replace_exe.hpp"

namespace tarmel::updater {
namespace fs = std::filesystem;

std::optional<InstalledProgram> InstalledProgram::current() {
  auto path = platform::executable_path();
  struct stat st {};
  if (!path || ::stat("/proc/self/exe", &st) != 0) return std::nullopt;
  return InstalledProgram{std::move(*path), st.st_dev, st.st_ino};
}

std::optional<InstalledProgram> InstalledProgram::at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return InstalledProgram{path, st.st_dev, st.st_ino};
}

bool InstalledProgram::replaced() const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_dev != device || st.st_ino != inode);
}

void remove_update_leftovers(const fs::path& program) {
  if (!program.has_parent_path() || program.filename() == kNewExeName) return;
  std::error_code ec;
  fs::remove(previous_exe_path(program), ec);
  fs::remove(program.parent_path() / kNewExeName, ec);
}

}  // namespace tarmel::updater
