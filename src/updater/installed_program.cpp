#include "updater/installed_program.hpp"

#include <sys/stat.h>

#include <system_error>

#include "updater/replace_exe.hpp"

namespace tarmel::updater {
namespace fs = std::filesystem;

std::optional<InstalledProgram> InstalledProgram::current() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  struct stat st {};
  if (ec || path.empty() || ::stat("/proc/self/exe", &st) != 0) return std::nullopt;
  return InstalledProgram{std::move(path), st.st_dev, st.st_ino};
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
