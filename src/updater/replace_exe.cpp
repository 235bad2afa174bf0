#include "updater/replace_exe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <system_error>

#include "base/unicode.hpp"
#include "base/unique_fd.hpp"
#include "platform/show_file.hpp"
#include "updater/sha256.hpp"

namespace tarmel::updater {
namespace fs = std::filesystem;
namespace {

bool sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// The size and SHA-256 of what the regular file open as `fd` holds, read from its start; none
// when it cannot be read whole.
std::optional<FileDigest> digest_of_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  try {
    Sha256 digest;
    std::uint64_t size = 0;
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(size));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      digest.update(std::string_view(buffer, static_cast<std::size_t>(n)));
      size += static_cast<std::uint64_t>(n);
    }
    return FileDigest{size, digest.hex(), static_cast<unsigned>(st.st_mode & 07777)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Fills a file just made for the new executable: P's permission bits, on disk. With `written`,
// what the file holds once synced is read back into it. False when it could not (the caller
// removes the name it made).
bool fill_new_exe(UniqueFd fd, const ExeWriter& write, mode_t mode,
                  std::optional<FileDigest>* written = nullptr) {
  bool ok = write(fd.get()) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  if (ok && written) ok = (*written = digest_of_fd(fd.get())).has_value();
  return fd.close_checked() == 0 && ok;
}

// Copies what remains to be read from `in` into `out`; the hook runs once, after the first
// piece.
bool copy_bytes(int in, int out, const std::function<void()>& after_first_piece) {
  char buffer[1 << 16];
  for (bool first = true;; first = false) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
    if (first && after_first_piece) after_first_piece();
  }
}

// P.old as a second name of P's file, or a copy of it where the file system has no links (or
// `link_previous` is false); synced either way, with P's permission bits. The name is free
// (the caller cleared it), and made here.
bool keep_previous_exe(const fs::path& running, const fs::path& old, mode_t mode,
                       bool link_previous, const std::function<void(SwapStep)>& step) {
  if (link_previous && ::link(running.c_str(), old.c_str()) == 0) return true;
  UniqueFd in(::open(running.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  UniqueFd copy(::open(old.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (copy.get() < 0) return false;
  return fill_new_exe(
      std::move(copy),
      [&](int out) { return copy_bytes(in.get(), out, [&] { step(SwapStep::previous_copying); }); },
      mode);
}

bool drop_pending_mark(const fs::path& running) {
  if (::unlink(pending_mark_path(running).c_str()) != 0 && errno != ENOENT) return false;
  return sync_folder(running.parent_path());
}

// A file of its own under the mark's name that holds `text`, synced (the name was cleared
// first).
bool make_pending_mark(const fs::path& mark, const PendingMark& text) {
  UniqueFd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  const bool ok = write_all(fd.get(), pending_mark_text(text)) && ::fsync(fd.get()) == 0;
  return fd.close_checked() == 0 && ok;
}

// Removes whatever lies under `p` that is not a folder; true when nothing is left there.
bool clear_name(const fs::path& p) {
  return ::unlink(p.c_str()) == 0 || errno == ENOENT;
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
                         const SwapStepHook& after_step, bool link_previous) {
  if (running.empty() || !running.has_parent_path() || !running.has_filename()) return false;
  struct stat st {};
  if (::stat(running.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const fs::path folder = running.parent_path();
  const fs::path old = previous_exe_path(running);
  const fs::path mark = pending_mark_path(running);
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
  // What the new file holds, as the mark records it: a start takes out only that build.
  std::optional<FileDigest> written;
  if (!fill_new_exe(std::move(fd), write, st.st_mode & 0777, &written)) {
    ::unlink(fresh.c_str());
    return false;
  }
  step(SwapStep::new_file_written);
  auto undo = [&] {
    ::unlink(fresh.c_str());
    ::unlink(mark.c_str());
    ::unlink(old.c_str());
    return false;
  };
  // What an earlier update left goes first, the mark before P.old: no mark ever stands
  // beside a P.old it does not describe.
  if (!clear_name(mark) || !clear_name(old)) return undo();
  // The previous program stays reachable as P.old; P itself is never missing.
  if (!keep_previous_exe(running, old, st.st_mode & 0777, link_previous, step) ||
      !sync_folder(folder)) {
    return undo();
  }
  step(SwapStep::previous_kept);
  // Only a whole, synced P.old is marked, and the mark says what it is and which build takes
  // P's place. Both are on disk before the new file takes P's name.
  const std::optional<FileDigest> kept = digest_of_file(old);
  if (!kept ||
      !make_pending_mark(mark, PendingMark{*kept, BuildDigest{written->size, written->sha256}}) ||
      !sync_folder(folder)) {
    return undo();
  }
  step(SwapStep::marked);
  if (::rename(fresh.c_str(), running.c_str()) != 0) return undo();
  step(SwapStep::replaced);
  (void)sync_folder(folder);
  return true;
}

std::optional<FileDigest> digest_of_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  return digest_of_fd(fd.get());
}

std::optional<PendingMark> read_pending_mark(const fs::path& running) {
  UniqueFd fd(
      ::open(pending_mark_path(running).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A mark is a few short lines; anything longer is not one.
  char buffer[512];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
    if (got == sizeof buffer) return std::nullopt;
  }
  return parse_pending_mark(std::string_view(buffer, got));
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
