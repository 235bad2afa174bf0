// Preloaded into a program under test (LD_PRELOAD): makes chosen file calls fail the way a full
// disk, an immutable file or a read-only folder makes them fail, also for a program running as
// root, which permission bits do not stop. FILE_FAULTS names a file of rules, read again at
// every call, so that a test can change them while the program runs. One rule a line:
// "<errno name> <fnmatch pattern of a full path>". A call that would change a matching path
// fails with that errno: an open for writing or creating, a rename or link from or to it, an
// unlink, a mkdir. "KILL" in place of the errno name ends the process with SIGKILL just before
// such a call. ":<call>" after either limits a rule to that one call: "open" (any open of the
// path, for reading too, a folder's included), "rename", "link", "unlink", "mkdir", "fchmod",
// "fsync" (fsync or fdatasync of a descriptor of the path) or "futimens" (futimens or
// utimensat of it); "EPERM:link" refuses hard links only, "KILL:fsync" stops the process just
// before it syncs the file; "IGNORE:futimens" makes the call succeed without effect, as a file
// system that keeps its own times does (IGNORE is for futimens only). The last three fail only when a rule names them. A failing call
// fails after nothing was done, as a disk error or a file system that refuses it would make it;
// with "+" after the errno name ("EIO+:unlink") an unlink, rename or link is done and then
// reports the error, as a network file system retrying a call that went through (or another
// program acting in between) makes it look. Without FILE_FAULTS every call goes straight
// through.
//
// "SECONDS <pattern>" makes the matching paths live on a file system that keeps whole seconds
// only: their times read back (stat and the like) without the finer part, and a time set on
// them (futimens, utimensat) loses it. FILE_FAULTS_CLOCK_OFFSET (whole seconds, may be
// negative) moves the program's wall clock (clock_gettime of the real-time clocks, time,
// gettimeofday), as a clock set ahead or back moves it; a refused futimens then leaves the file
// with that clock's coarse time (CLOCK_REALTIME_COARSE), as the system stamps it.
//
// FILE_FAULTS_HOLD names a folder holding a named pipe "go": a new build that an install starts
// (TARMEL_RESTART_FD is set) with this library is held before its main, as a build that has not
// told it runs yet. It adds its pid to the file "started" there and waits until a line comes
// through the pipe.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

typedef void (*any_fn)(void);

// The next definition of `name` (the C library's).
static any_fn real(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  any_fn f;
  memcpy(&f, &p, sizeof f);
  return f;
}

static int errno_named(const char* name) {
  static const struct {
    const char* name;
    int value;
  } known[] = {{"ENOSPC", ENOSPC}, {"EPERM", EPERM}, {"EROFS", EROFS},
               {"EACCES", EACCES}, {"EIO", EIO},     {"ENAMETOOLONG", ENAMETOOLONG},
               {"IGNORE", -1}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
    if (strcmp(known[i].name, name) == 0) return known[i].value;
  return EIO;
}

// Reads the rules file into `buf` (as text); 0 when there are no rules.
static int read_rules(char* buf, size_t size) {
  const char* rules = getenv("FILE_FAULTS");
  if (!rules || !*rules) return 0;
  int (*open_)(const char*, int, ...) = (int (*)(const char*, int, ...))real("open");
  int fd = open_(rules, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  return 1;
}

// The errno of the first rule whose pattern matches `path` and that names `call`, or names no
// call while `plain` is set, or 0. A KILL rule ends the process here. `done` (when given) is set
// for a rule whose call is done before it fails ("+"); without `done` such rules are skipped.
static int fault_for_call_done(const char* call, int plain, const char* path, int* done) {
  char buf[16384];
  if (!path || !read_rules(buf, sizeof buf)) return 0;
  char* save = NULL;
  for (char* line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
    char* space = strchr(line, ' ');
    if (!space) continue;
    *space = '\0';
    if (strcmp(line, "SECONDS") == 0) continue;
    char* only = strchr(line, ':');
    if (only) {
      *only = '\0';
      if (strcmp(only + 1, call) != 0) continue;
    } else if (!plain) {
      continue;
    }
    if (fnmatch(space + 1, path, 0) != 0) continue;
    if (strcmp(line, "KILL") == 0) kill(getpid(), SIGKILL);
    size_t len = strlen(line);
    int after = len > 0 && line[len - 1] == '+';
    if (after && !done) continue;
    if (after) line[len - 1] = '\0';
    if (done) *done = after;
    return errno_named(line);
  }
  return 0;
}

static int fault_for_call(const char* call, int plain, const char* path) {
  return fault_for_call_done(call, plain, path, NULL);
}

// For a call that changes names: the errno a rule gives for it, and whether the call is to be
// done first. A rule on either path counts.
static int name_fault(const char* call, const char* a, const char* b, int* done) {
  *done = 0;
  int e = fault_for_call_done(call, 1, a, done);
  if (!e && b) e = fault_for_call_done(call, 1, b, done);
  return e;
}

// Runs `expr` (the real call) as the rule for `call` on paths a and b says.
#define NAME_CALL(call, a, b, expr)          \
  do {                                       \
    int done_;                               \
    int e_ = name_fault(call, a, b, &done_); \
    if (e_ && !done_) {                      \
      errno = e_;                            \
      return -1;                             \
    }                                        \
    int r_ = (expr);                         \
    if (e_ && r_ == 0) {                     \
      errno = e_;                            \
      return -1;                             \
    }                                        \
    return r_;                               \
  } while (0)

#define FAIL_CALL_IF(call, plain, path)         \
  do {                                          \
    int e_ = fault_for_call(call, plain, path); \
    if (e_) {                                   \
      errno = e_;                               \
      return -1;                                \
    }                                           \
  } while (0)

// A call that changes a path: plain rules apply to it too.
#define FAIL_IF(call, path) FAIL_CALL_IF(call, 1, path)

// The path a descriptor was opened on, or "" when it has none.
static const char* fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
  return out;
}

#define FAIL_IF_FD(call, fd)                                   \
  do {                                                         \
    if (getenv("FILE_FAULTS")) {                               \
      char path_[4096];                                        \
      FAIL_CALL_IF(call, 0, fd_path(fd, path_, sizeof path_)); \
    }                                                          \
  } while (0)

static int writes(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

#define OPEN_LIKE(fn, ...)                   \
  mode_t mode = 0;                           \
  if (flags & (O_CREAT | O_TMPFILE)) {       \
    va_list ap;                              \
    va_start(ap, flags);                     \
    mode = va_arg(ap, mode_t);               \
    va_end(ap);                              \
  }                                          \
  FAIL_CALL_IF("open", writes(flags), path); \
  return ((int (*)(__VA_ARGS__, int, ...))real(fn))

int open(const char* path, int flags, ...) {
  OPEN_LIKE("open", const char*)(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  OPEN_LIKE("open64", const char*)(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  OPEN_LIKE("openat", int, const char*)(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  OPEN_LIKE("openat64", int, const char*)(dir, path, flags, mode);
}

int rename(const char* from, const char* to) {
  NAME_CALL("rename", from, to, ((int (*)(const char*, const char*))real("rename"))(from, to));
}
int renameat(int fd1, const char* from, int fd2, const char* to) {
  NAME_CALL("rename", from, to,
            ((int (*)(int, const char*, int, const char*))real("renameat"))(fd1, from, fd2, to));
}
int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  NAME_CALL("rename", from, to,
            ((int (*)(int, const char*, int, const char*, unsigned))real("renameat2"))(
                fd1, from, fd2, to, flags));
}
int link(const char* from, const char* to) {
  NAME_CALL("link", from, to, ((int (*)(const char*, const char*))real("link"))(from, to));
}
int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  NAME_CALL("link", from, to,
            ((int (*)(int, const char*, int, const char*, int))real("linkat"))(fd1, from, fd2, to,
                                                                               flags));
}
int unlink(const char* path) {
  NAME_CALL("unlink", path, NULL, ((int (*)(const char*))real("unlink"))(path));
}
int unlinkat(int dir, const char* path, int flags) {
  NAME_CALL("unlink", path, NULL,
            ((int (*)(int, const char*, int))real("unlinkat"))(dir, path, flags));
}
int mkdir(const char* path, mode_t mode) {
  FAIL_IF("mkdir", path);
  return ((int (*)(const char*, mode_t))real("mkdir"))(path, mode);
}
int fchmod(int fd, mode_t mode) {
  FAIL_IF_FD("fchmod", fd);
  return ((int (*)(int, mode_t))real("fchmod"))(fd, mode);
}
int fsync(int fd) {
  FAIL_IF_FD("fsync", fd);
  return ((int (*)(int))real("fsync"))(fd);
}
int fdatasync(int fd) {
  FAIL_IF_FD("fsync", fd);
  return ((int (*)(int))real("fdatasync"))(fd);
}
// ---- file times and the wall clock ----

// Whether a SECONDS rule names `path`.
static int whole_seconds(const char* path) {
  char buf[16384];
  if (!path || !*path || !read_rules(buf, sizeof buf)) return 0;
  char* save = NULL;
  for (char* line = strtok_r(buf, "\n", &save); line; line = strtok_r(NULL, "\n", &save))
    if (strncmp(line, "SECONDS ", 8) == 0 && fnmatch(line + 8, path, 0) == 0) return 1;
  return 0;
}

static time_t clock_offset(void) {
  const char* s = getenv("FILE_FAULTS_CLOCK_OFFSET");
  return s ? (time_t)atoll(s) : 0;
}

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
static clock_gettime_fn real_clock_gettime(void) {
  static clock_gettime_fn fn;
  clock_gettime_fn f = __atomic_load_n(&fn, __ATOMIC_ACQUIRE);
  if (!f) {
    f = (clock_gettime_fn)real("clock_gettime");
    __atomic_store_n(&fn, f, __ATOMIC_RELEASE);
  }
  return f;
}

int clock_gettime(clockid_t id, struct timespec* tp) {
  int r = real_clock_gettime()(id, tp);
  if (r == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) tp->tv_sec += clock_offset();
  return r;
}
time_t time(time_t* out) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}
int gettimeofday(struct timeval* tv, void* tz) {
  (void)tz;
  struct timespec now;
  int r = clock_gettime(CLOCK_REALTIME, &now);
  if (r == 0 && tv) {
    tv->tv_sec = now.tv_sec;
    tv->tv_usec = now.tv_nsec / 1000;
  }
  return r;
}

// `times` as a file system of whole seconds keeps them.
static const struct timespec* cut_set_times(const char* path, const struct timespec* times,
                                            struct timespec out[2]) {
  if (!times || !whole_seconds(path)) return times;
  for (int i = 0; i < 2; ++i) {
    out[i] = times[i];
    if (out[i].tv_nsec != UTIME_NOW && out[i].tv_nsec != UTIME_OMIT) out[i].tv_nsec = 0;
  }
  return out;
}

int futimens(int fd, const struct timespec times[2]) {
  int (*real_)(int, const struct timespec*) =
      (int (*)(int, const struct timespec*))real("futimens");
  char path[4096];
  fd_path(fd, path, sizeof path);
  struct timespec cut[2];
  int e = fault_for_call("futimens", 0, path);
  if (e) {
    // Refused or ignored: the file keeps the time the system stamped it with, by its (moved)
    // coarse clock.
    if (clock_offset() != 0) {
      struct timespec now[2];
      clock_gettime(CLOCK_REALTIME_COARSE, &now[0]);
      now[1] = now[0];
      (void)real_(fd, cut_set_times(path, now, cut));
    }
    if (e == -1) return 0;
    errno = e;
    return -1;
  }
  return real_(fd, cut_set_times(path, times, cut));
}
int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  if (fault_for_call("futimens", 0, path) == -1) return 0;
  FAIL_CALL_IF("futimens", 0, path);
  struct timespec cut[2];
  return ((int (*)(int, const char*, const struct timespec*, int))real("utimensat"))(
      dir, path, cut_set_times(path, times, cut), flags);
}

// (struct stat and struct stat64 are one layout on 64-bit Linux.)
#define CUT_STAT(path, st)       \
  do {                           \
    if (whole_seconds(path)) {   \
      (st)->st_atim.tv_nsec = 0; \
      (st)->st_mtim.tv_nsec = 0; \
      (st)->st_ctim.tv_nsec = 0; \
    }                            \
  } while (0)
// The full path of `path` relative to the folder `dir` (a descriptor, or AT_FDCWD).
static const char* at_path(int dir, const char* path, char* out, size_t size) {
  if (path[0] == '/' || dir == AT_FDCWD) return path;
  char base[4096];
  snprintf(out, size, "%s/%s", fd_path(dir, base, sizeof base), path);
  return out;
}

#define STAT_BY_PATH(name, type)                                         \
  int name(const char* path, struct type* st) {                          \
    int r = ((int (*)(const char*, struct type*))real(#name))(path, st); \
    if (r == 0 && getenv("FILE_FAULTS")) CUT_STAT(path, st);             \
    return r;                                                            \
  }
STAT_BY_PATH(stat, stat)
STAT_BY_PATH(stat64, stat64)
STAT_BY_PATH(lstat, stat)
STAT_BY_PATH(lstat64, stat64)

#define STAT_BY_FD(name, type)                                 \
  int name(int fd, struct type* st) {                          \
    int r = ((int (*)(int, struct type*))real(#name))(fd, st); \
    if (r == 0 && getenv("FILE_FAULTS")) {                     \
      char path_[4096];                                        \
      CUT_STAT(fd_path(fd, path_, sizeof path_), st);          \
    }                                                          \
    return r;                                                  \
  }
STAT_BY_FD(fstat, stat)
STAT_BY_FD(fstat64, stat64)

#define STAT_AT(name, type)                                                                    \
  int name(int dir, const char* path, struct type* st, int flags) {                            \
    int r = ((int (*)(int, const char*, struct type*, int))real(#name))(dir, path, st, flags); \
    if (r == 0 && getenv("FILE_FAULTS")) {                                                     \
      char path_[8192];                                                                        \
      CUT_STAT(                                                                                \
          *path ? at_path(dir, path, path_, sizeof path_) : fd_path(dir, path_, sizeof path_), \
          st);                                                                                 \
    }                                                                                          \
    return r;                                                                                  \
  }
STAT_AT(fstatat, stat)
STAT_AT(fstatat64, stat64)

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
  int r = ((int (*)(int, const char*, int, unsigned, struct statx*))real("statx"))(dir, path, flags,
                                                                                   mask, out);
  if (r == 0 && getenv("FILE_FAULTS")) {
    char path_[8192];
    if (whole_seconds(*path ? at_path(dir, path, path_, sizeof path_)
                            : fd_path(dir, path_, sizeof path_))) {
      out->stx_atime.tv_nsec = 0;
      out->stx_mtime.tv_nsec = 0;
      out->stx_ctime.tv_nsec = 0;
      out->stx_btime.tv_nsec = 0;
    }
  }
  return r;
}

__attribute__((constructor)) static void hold_new_build(void) {
  const char* dir = getenv("FILE_FAULTS_HOLD");
  if (!dir || !*dir || !getenv("TARMEL_RESTART_FD")) return;
  int (*open_)(const char*, int, ...) = (int (*)(const char*, int, ...))real("open");
  char path[4096];
  snprintf(path, sizeof path, "%s/started", dir);
  int fd = open_(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", (int)getpid());
    if (write(fd, line, (size_t)n) != n) perror("file_faults: started");
    close(fd);
  }
  snprintf(path, sizeof path, "%s/go", dir);
  fd = open_(path, O_RDONLY | O_CLOEXEC);  // waits for the test to open the pipe for writing
  if (fd < 0) return;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') {
  }
  close(fd);
}
