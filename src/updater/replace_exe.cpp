#include "updater/replace_exe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/unicode.hpp"
#include "base/unique_fd.hpp"
#include "platform/show_file.hpp"

namespace tarmel::updater {
namespace fs = std::filesystem;
namespace {

bool sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Fills a file just made for the new executable: P's permission bits, on disk. False when
// it could not (the caller removes the name it made).
bool fill_new_exe(UniqueFd fd, const ExeWriter& write, mode_t mode) {
  const bool ok = write(fd.get()) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  return fd.close_checked() == 0 && ok;
}

// P.old as a second name of P's file, or a copy of it where the file system has no links;
// synced either way. Anything left under that name before is replaced.
bool keep_previous_exe(const fs::path& running, const fs::path& old, mode_t mode) {
  if (::unlink(old.c_str()) != 0 && errno != ENOENT) return false;
  if (::link(running.c_str(), old.c_str()) == 0) return true;
  UniqueFd in(::open(running.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  UniqueFd copy(::open(old.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (copy.get() < 0) return false;
  const bool copied = fill_new_exe(
      std::move(copy),
      [&in](int out) {
        char buffer[1 << 16];
        for (;;) {
          const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
          if (n == 0) return true;
          if (n < 0) {
            if (errno == EINTR) continue;
            return false;
          }
          if (!write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
        }
      },
      mode);
  if (!copied) ::unlink(old.c_str());
  return copied;
}

bool drop_pending_mark(const fs::path& running) {
  if (::unlink(pending_mark_path(running).c_str()) != 0 && errno != ENOENT) return false;
  return sync_folder(running.parent_path());
}

// An empty file of its own under the mark's name (whatever was there before goes first; a
// folder there makes the swap impossible).
bool make_pending_mark(const fs::path& mark) {
  if (::unlink(mark.c_str()) != 0 && errno != ENOENT) return false;
  UniqueFd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  return fd.get() >= 0 && fd.close_checked() == 0;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" (a value of "$HOME/" alone means no such folder).
std::optional<fs::path> xdg_download_dir(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (!l.starts_with("XDG_DOWNLOAD_DIR=")) continue;
    l.remove_prefix(17);
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    std::string value(l.substr(1, l.size() - 2));
    // Only the forms the file's own tools write: "$HOME/..." or an absolute path.
    std::string expanded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        expanded += value[++i];
      } else {
        expanded += value[i];
      }
    }
    if (expanded.starts_with("$HOME")) {
      std::string rest = expanded.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      if (rest.empty() || rest == "/") continue;
      found = home / fs::path(rest).relative_path();
    } else if (!expanded.empty() && expanded.front() == '/') {
      found = fs::path(expanded);
    }
  }
  return found;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

fs::path previous_exe_path(const fs::path& running) {
  fs::path old = running;
  old += ".old";
  return old;
}

fs::path pending_mark_path(const fs::path& running) {
  fs::path mark = running;
  mark += ".update-pending";
  return mark;
}

bool is_new_exe_name(std::string_view program_name, std::string_view name) {
  if (program_name.empty() || !name.starts_with(program_name)) return false;
  name.remove_prefix(program_name.size());
  if (!name.starts_with(kNewExeInfix)) return false;
  name.remove_prefix(kNewExeInfix.size());
  // mkstemp's six letters or digits.
  return name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

bool replace_running_exe(const ExeWriter& write, const fs::path& running,
                         const SwapStepHook& after_step) {
  if (running.empty() || !running.has_parent_path() || !running.has_filename()) return false;
  struct stat st {};
  if (::stat(running.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const fs::path folder = running.parent_path();
  const fs::path old = previous_exe_path(running);
  auto step = [&](SwapStep s) {
    if (after_step) after_step(s);
  };

  // A name made here, so no other install writes or removes it.
  std::string name = running.string();
  name += kNewExeInfix;
  name += "XXXXXX";
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  const fs::path fresh = name;
  if (!fill_new_exe(std::move(fd), write, st.st_mode & 0777)) {
    ::unlink(fresh.c_str());
    return false;
  }
  step(SwapStep::new_file_written);
  // The previous program stays reachable as P.old; P itself is never missing. The mark is on
  // disk with P.old before the new file takes P's name.
  const fs::path mark = pending_mark_path(running);
  auto undo = [&] {
    ::unlink(fresh.c_str());
    ::unlink(old.c_str());
    ::unlink(mark.c_str());
    return false;
  };
  if (!make_pending_mark(mark) || !keep_previous_exe(running, old, st.st_mode & 0777) ||
      !sync_folder(folder)) {
    return undo();
  }
  step(SwapStep::previous_kept);
  if (::rename(fresh.c_str(), running.c_str()) != 0) return undo();
  step(SwapStep::replaced);
  (void)sync_folder(folder);
  return true;
}

bool replace_running_exe(std::string_view exe, const fs::path& running) {
  return replace_running_exe([exe](int fd) { return write_all(fd, exe); }, running);
}

bool confirm_new_exe(const fs::path& running) {
  return drop_pending_mark(running);
}

bool restore_previous_exe(const fs::path& running) {
  if (::rename(previous_exe_path(running).c_str(), running.c_str()) != 0) return false;
  (void)sync_folder(running.parent_path());
  (void)drop_pending_mark(running);
  return true;
}

SaveFolderInputs current_save_folder_inputs() {
  SaveFolderInputs in;
  in.xdg_config_home = env("XDG_CONFIG_HOME");
  in.home = env("HOME");
  if (auto tmp = env("TMPDIR"); tmp && !tmp->empty() && fs::path(*tmp).is_absolute())
    in.temp_root = *tmp;
  return in;
}

std::optional<fs::path> download_folder(const SaveFolderInputs& in) {
  if (!in.home || in.home->empty() || !fs::path(*in.home).is_absolute()) return std::nullopt;
  const fs::path home(*in.home);
  fs::path config = home / ".config";
  if (in.xdg_config_home && !in.xdg_config_home->empty() &&
      fs::path(*in.xdg_config_home).is_absolute())
    config = *in.xdg_config_home;
  if (auto dir = xdg_download_dir(config / "user-dirs.dirs", home)) return dir;
  return home / "Downloads";
}

Result<fs::path> save_update_zip(std::string_view package, std::string_view version,
                                 const SaveFolderInputs& in) {
  std::optional<fs::path> folder = download_folder(in);
  if (folder) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (!fs::is_directory(*folder, ec)) folder.reset();
  }
  if (!folder) {
    // No download folder: a private folder of our own, never a fixed name in a shared one.
    std::string tmpl = (in.temp_root / "tarmel-update-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return fail("Failed to save update ZIP: " + std::string(std::strerror(errno)));
    }
    folder = fs::path(tmpl);
  }

  // Written under a temporary name beside it and renamed once whole: a failed save leaves
  // neither a cut-off package under the real name nor loses an earlier whole copy.
  const std::string name = "Tarmel-" + std::string(version) + "-linux-x64.zip";
  const fs::path target = *folder / name;
  std::string temp = (*folder / ("." + name + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail("Failed to save update ZIP: " + std::string(std::strerror(errno)));
  const bool written =
      ::fchmod(fd.get(), 0644) == 0 && write_all(fd.get(), package) && ::fsync(fd.get()) == 0;
  const int write_error = errno;
  if (fd.close_checked() != 0 || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = written ? errno : write_error;
    ::unlink(temp.c_str());
    return fail("Failed to save update ZIP: " + std::string(std::strerror(err)));
  }
  (void)sync_folder(*folder);
  platform::show_in_file_manager(target);
  return target;
}

Result<fs::path> save_update_zip(std::string_view package, std::string_view version) {
  return save_update_zip(package, version, current_save_folder_inputs());
}

}  // namespace tarmel::updater
