#include "storage/file_io.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <system_error>

#include "base/second_name.hpp"
#include "base/unique_fd.hpp"

namespace tarmel::storage {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::system_category().message(err);
}

std::string random_suffix() {
  unsigned char raw[6] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof raw) {  // no random source: fall back to pid and clock
    unsigned long long v =
        static_cast<unsigned long long>(::getpid()) ^ static_cast<unsigned long long>(::clock());
    std::memcpy(raw, &v, sizeof raw);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : raw) {
    s += kHex[c >> 4];
    s += kHex[c & 15];
  }
  return s;
}

std::optional<std::string> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t chunk = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
    ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> sync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno_text(errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno_text(errno);
  return std::nullopt;
}

std::optional<std::string> make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return errno_text(ENOTDIR);
  }
  if (errno != ENOENT) return errno_text(errno);
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto err = make_private_dirs(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_text(errno);
  return std::nullopt;
}

namespace {

// The folder of a file that is in place: a sync that fails does not undo the rename or removal
// that the folder already shows, so it is said here and the change counts as done.
void sync_folder_of_done(const fs::path& file, std::string_view what) {
  if (auto err = sync_folder(file.parent_path()))
    std::fprintf(stderr, "tarmel: %s is %.*s, but its folder could not be synced: %s\n",
                 file.c_str(), static_cast<int>(what.size()), what.data(), err->c_str());
}

// Whether `path` is the file whose identity `written` holds.
bool is_file(const fs::path& path, const struct stat& written) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == written.st_dev &&
         st.st_ino == written.st_ino;
}

// The bound on what data files hold, as set at start-up.
std::atomic<std::size_t> data_file_bound{kMaxDataFileBytes};

// How a file is written: the temporary file is created with `create_mode` (the umask applies)
// and, when `keep_mode` is given, set to that mode before it replaces the target; the content
// holds at most `max_bytes`; `mtime`, when given, becomes its modification time.
struct WriteShape {
  mode_t create_mode = 0600;
  std::optional<mode_t> keep_mode;
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  const struct timespec* mtime = nullptr;
};

std::optional<std::string> write_atomic(
    const fs::path& target, const WriteShape& shape,
    const std::function<std::optional<std::string>(const ChunkSink&)>& produce) {
  const mode_t create_mode = shape.create_mode;
  const std::optional<mode_t> keep_mode = shape.keep_mode;
  const fs::path dir = target.parent_path();
  UniqueFd fd;
  fs::path tmp;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    tmp = dir / (std::string(kTempPrefix) + target.filename().string() + std::string(kTempInfix) +
                 random_suffix());
    fd = UniqueFd(
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
    if (!fd && errno != EEXIST) return errno_text(errno);
  }
  if (!fd) return errno_text(EEXIST);

  auto fail = [&](std::string text) -> std::optional<std::string> {
    fd.reset();
    ::unlink(tmp.c_str());
    return text;
  };
  std::size_t written_bytes = 0;
  const ChunkSink sink = [&](std::string_view piece) -> std::optional<std::string> {
    // Checked before the piece goes out: a refused write touches no disk space.
    if (piece.size() > shape.max_bytes - written_bytes)
      return too_large_to_read_back(shape.max_bytes);
    written_bytes += piece.size();
    return write_all(fd.get(), piece);
  };
  if (auto err = produce(sink)) return fail(*err);
  if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) return fail(errno_text(errno));
  if (shape.mtime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, *shape.mtime};
    // A file system that refuses it keeps the clock's time; what depends on it says so.
    (void)::futimens(fd.get(), times);
  }
  struct stat written {};
  if (::fstat(fd.get(), &written) != 0) return fail(errno_text(errno));
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  if (int err = fd.close_checked(); err != 0) return fail(errno_text(err));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    // What the target holds now decides: the new file there means the write is done.
    if (!is_file(target, written)) return fail(errno_text(err));
  }
  sync_folder_of_done(target, "written");
  return std::nullopt;
}

}  // namespace

std::size_t max_data_file_bytes() {
  return data_file_bound.load(std::memory_order_relaxed);
}

void set_max_data_file_bytes(std::size_t bytes) {
  data_file_bound.store(bytes, std::memory_order_relaxed);
}

std::string too_large_to_read_back(std::size_t bound) {
  return "the file would be larger than " + std::to_string(bound) +
         " bytes, the most a start reads back";
}

std::optional<std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                             const struct timespec* mtime) {
  WriteShape shape;
  shape.max_bytes = max_data_file_bytes();
  shape.mtime = mtime;
  return write_atomic(target, shape, [&](const ChunkSink& sink) { return sink(bytes); });
}

std::optional<std::string> write_file_atomic_streamed(
    const fs::path& target,
    const std::function<std::optional<std::string>(const ChunkSink&)>& produce) {
  WriteShape shape;
  shape.max_bytes = max_data_file_bytes();
  return write_atomic(target, shape, produce);
}

std::optional<std::string> write_user_file_atomic(const fs::path& chosen, std::string_view bytes) {
  fs::path target = chosen;
  std::optional<mode_t> keep_mode;
  struct stat st {};
  if (::lstat(chosen.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Saving over a link writes the file it points to, as a plain write would.
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(chosen, ec);
    if (ec) return ec.message();
    target = resolved;
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return errno_text(EISDIR);
    keep_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return errno_text(errno);
  }
  WriteShape shape;
  shape.create_mode = 0666;
  shape.keep_mode = keep_mode;
  return write_atomic(target, shape, [&](const ChunkSink& sink) { return sink(bytes); });
}

std::optional<std::string> remove_file_durable(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    // What the folder shows decides: a name that went all the same is removed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return errno_text(err);
  }
  sync_folder_of_done(path, "removed");
  return std::nullopt;
}

ReadResult read_whole_file(const fs::path& path, std::size_t max_bytes) {
  ReadResult out;
  auto failed = [&](std::string why) {
    ReadResult r;
    r.error = std::move(why);
    return r;
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    out.status = err == ENOENT || err == ENOTDIR ? ReadStatus::missing : ReadStatus::failed;
    out.error = err == ELOOP ? "is a symbolic link" : errno_text(err);
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno_text(errno));
  if (!S_ISREG(st.st_mode))
    return failed(S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > max_bytes)
    return failed("is larger than " + std::to_string(max_bytes) + " bytes");
  out.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == out.bytes.size()) {
      // The file may have grown since fstat: read on, within the bound.
      if (out.bytes.size() >= max_bytes) {
        char probe;
        ssize_t n = ::read(fd.get(), &probe, 1);
        if (n == 0) break;
        return failed("is larger than " + std::to_string(max_bytes) + " bytes");
      }
      out.bytes.resize(std::min(max_bytes, out.bytes.size() + 65536));
    }
    ssize_t n = ::read(fd.get(), out.bytes.data() + have, out.bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno_text(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.bytes.resize(have);
  out.mtime = st.st_mtim;
  out.status = ReadStatus::ok;
  return out;
}

std::optional<fs::path> set_aside(const fs::path& path, std::string_view word, std::string_view why,
                                  std::string* failure) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string suffix = "." + std::string(word) + "-" + stamp;
  // A name near the system's limit is cut short (at a character's start) so that the new name,
  // with room for a counter, still fits; it keeps its word, so it never counts as a data file.
  constexpr std::size_t kNameMax = 255;
  constexpr std::size_t kCounterRoom = 4;
  std::string name = path.filename().string();
  if (name.size() + suffix.size() + kCounterRoom > kNameMax) {
    std::size_t keep = kNameMax - suffix.size() - kCounterRoom;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  const std::string base = name + suffix;
  auto kept = [&](const fs::path& aside) {
    (void)sync_folder(path.parent_path());
    std::fprintf(stderr, "tarmel: %s %.*s; kept as %s\n", path.c_str(),
                 static_cast<int>(why.size()), why.data(), aside.c_str());
    return aside;
  };
  int err = 0;
  for (int n = 1; n <= 100; ++n) {
    fs::path aside = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    // A second name, then the first goes: never replaces an earlier copy set aside, and a
    // removal that reports a failure is checked before anything else is removed.
    const SecondNameResult moved = move_by_second_name(path.c_str(), aside.c_str());
    if (moved.outcome == SecondName::moved) return kept(aside);
    err = moved.error;
    if (!moved.linked && err == EEXIST) continue;
    if (!moved.linked && moved.outcome == SecondName::not_moved) {
      // Hard links may be unsupported: a plain rename when the name is free.
      struct stat was {};
      struct stat st {};
      if (::lstat(path.c_str(), &was) == 0 && ::lstat(aside.c_str(), &st) != 0 && errno == ENOENT) {
        if (::rename(path.c_str(), aside.c_str()) == 0) return kept(aside);
        err = errno;
        if (is_file(aside, was)) return kept(aside);  // done all the same
      }
    }
    break;
  }
  std::fprintf(stderr, "tarmel: %s %.*s and could not be set aside: %s\n", path.c_str(),
               static_cast<int>(why.size()), why.data(), errno_text(err).c_str());
  if (failure) *failure = errno_text(err);
  return std::nullopt;
}

std::optional<fs::path> set_aside_unreadable(const fs::path& path) {
  return set_aside(path, "unreadable", "could not be loaded");
}

}  // namespace tarmel::storage
