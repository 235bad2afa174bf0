/*
 * Picks the folder where the program keeps its data. current_data_dir_inputs gathers the
 * environment, working directory, executable path and uid once, and choose_data_dir ranks them. A
 * candidate already on disk counts only after probe_data_dir has created it private and written a
 * file in it. When nothing earlier qualifies, private_temp_dir gives a per-user folder under the
 * temporary root, reusing an existing one only when it is a real directory owned by that uid.
 * webview_dirs runs a shorter XDG, then HOME, then temp chain straight on the environment and
 * creates both folders it returns.
 */
#include "platform/data_dir.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/unicode.hpp"
#include "platform/detail/private_dirs.hpp"

namespace tarmel::platform {
namespace fs = std::filesystem;
namespace {

// Walks the string one code point at a time with decode_utf8 and stops at the first invalid
// sequence; an empty string passes.
bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char c = decode_utf8(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// A usable environment value: set, valid UTF-8, not blank. The value is kept untrimmed.
std::optional<std::string> usable(const std::optional<std::string>& v) {
  if (!v || !is_valid_utf8(*v) || is_blank(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Checks symlink_status first, so a dangling symlink still counts as present; errors are
// swallowed, so an unreadable path reads as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) || fs::exists(p, ec);
}

// True only for a root such as "/" with nothing after it, which keeps the working-directory
// candidates off the filesystem root.
bool is_bare_root(const fs::path& p) {
  return p.has_root_directory() && p.relative_path().empty();
}

}  // namespace

bool probe_data_dir(const fs::path& dir) {
  if (!detail::make_private_dirs(dir)) return false;
  // The pid in the name keeps two processes probing the same folder at once from using one file.
  const fs::path probe = dir / (".tarmel_probe_" + std::to_string(::getpid()));
  bool ok = false;
  // O_NOFOLLOW refuses a symlink sitting at the probe name, and 0600 keeps the file private while
  // it exists.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ok = ::write(fd, "ok", 2) == 2;
    // The result is true only when both the write and the close succeed.
    ok = (::close(fd) == 0) && ok;
  }
  ::unlink(probe.c_str());
  return ok;
}

fs::path private_temp_dir(const fs::path& temp_root, uid_t uid) {
  const fs::path dir = temp_root / ("tarmel-data-" + std::to_string(uid));
  // A folder this call just made is ours; the umask can only narrow the 0700 mode.
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  struct stat st {};
  // lstat does not follow a symlink at the name; a directory is reused only when it is owned by
  // uid, and any group or other bits are then cleared.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) {
    if ((st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0) return dir;
  }
  // The name is taken by something that is not ours: make a fresh unique folder.
  std::string tmpl = (temp_root / ("tarmel-data-" + std::to_string(uid) + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX with unique characters and creates the folder with mode 0700.
  if (::mkdtemp(tmpl.data())) return fs::path(tmpl);
  return dir;
}

fs::path choose_data_dir(const DataDirInputs& in) {
  // An explicit TARMEL_DATA_DIR wins without any probe; a blank or non-UTF-8 value falls through
  // to the next step.
  if (auto v = usable(in.tarmel_data_dir)) return fs::path(*v);

  if (in.working_dir && !in.working_dir->empty() && !is_bare_root(*in.working_dir)) {
    const fs::path& cwd = *in.working_dir;
    for (const char* name : {"tarmel-data", "quellon-data"}) {
      const fs::path candidate = cwd / name;
      if (present(candidate) && probe_data_dir(candidate)) return candidate;
    }
    // Here the probe runs on the working directory itself, while the returned path is its
    // tarmel-data child.
    if (present(cwd / kSourceTreeMarker) && probe_data_dir(cwd)) return cwd / "tarmel-data";
  }

  if (in.executable && in.executable->has_parent_path()) {
    const fs::path dir = in.executable->parent_path();
    if ((present(dir / "tarmel-data") || present(dir / "portable.txt")) && probe_data_dir(dir)) {
      return dir / "tarmel-data";
    }
  }

  // A relative XDG_DATA_HOME is ignored and the choice falls through to HOME.
  if (auto xdg = usable(in.xdg_data_home); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "tarmel";
  }
  if (auto home = usable(in.home)) return fs::path(*home) / ".local" / "share" / "tarmel";

  return private_temp_dir(in.temp_root, in.uid);
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  // The link names the running binary; on failure the executable step of choose_data_dir is
  // skipped.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

DataDirInputs current_data_dir_inputs() {
  DataDirInputs in;
  in.tarmel_data_dir = env("TARMEL_DATA_DIR");
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) in.working_dir = cwd;
  in.executable = executable_path();
  in.xdg_data_home = env("XDG_DATA_HOME");
  in.home = env("HOME");
  // TMPDIR replaces the struct's "/tmp" default only when it is usable and absolute.
  if (auto tmp = usable(env("TMPDIR")); tmp && fs::path(*tmp).is_absolute()) in.temp_root = *tmp;
  in.uid = ::getuid();
  return in;
}

WebViewDirs webview_dirs() {
  auto base = [](const char* xdg_var, const char* home_suffix) -> fs::path {
    if (auto x = usable(env(xdg_var)); x && fs::path(*x).is_absolute())
      return fs::path(*x) / "tarmel";
    if (auto h = usable(env("HOME"))) return fs::path(*h) / home_suffix / "tarmel";
    // /tmp is used when TMPDIR is unset, blank or not valid UTF-8.
    return private_temp_dir(usable(env("TMPDIR")).value_or("/tmp"), ::getuid());
  };
  WebViewDirs d{base("XDG_DATA_HOME", ".local/share") / "webview",
                base("XDG_CACHE_HOME", ".cache") / "webview"};
  (void)detail::make_private_dirs(d.data);
  (void)detail::make_private_dirs(d.cache);
  return d;
}

bool create_private_dirs(const fs::path& dir) {
  return detail::make_private_dirs(dir);
}

}  // namespace tarmel::platform
