#pragma once
// Growth runs of a fuzz target (included by cost.hpp). With TARMEL_GROWTH set to a family file
// or to a folder of them (fuzz/families/<name>/*.fam), the target reads each family, makes its
// input at the family's size n and at 4n, runs both through LLVMFuzzerTestOneInput in this
// process, and compares what the measured reader calls cost: CPU time (the least of a few
// runs, and of more before a ratio past the limit counts), bytes allocated in all and bytes held at
// the peak. Work that follows the input grows 4 times; past kGrowthLimit times a family fails, as
// it does when a reader call passes the cost bound the target states for it. CPU time past the
// limit fails only when it is past it again from 4n to 16n (see cpu_one_size_further). The target then exits
// (0: every family passed) instead of fuzzing.
//
// A family file, line by line ("#" starts a comment line):
//   n <count>        the small size
//   text <chars>     the characters once
//   repeat <chars>   the characters n times (4n in the large run); "%i" is the repetition's
//                    index from 0, "%%" a percent sign
// In <chars>, everything after the one space is taken as it stands, with the escapes \n \r \t
// \\ and \xHH. A family is a template and a count: large inputs are made, never stored.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarmel::fuzz::growth {

inline constexpr double kGrowthLimit = 6.0;
// Below these figures at 4n the ratio is noise (timer and allocator granularity, fixed costs).
inline constexpr double kMinSeconds = 0.004;
inline constexpr std::size_t kMinBytes = 64 * 1024;

struct Piece {
  bool repeat = false;
  std::string chars;
};

struct Family {
  std::string name;
  std::size_t n = 0;
  std::vector<Piece> pieces;
  std::string error;
};

inline std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

inline Family read_family(const std::string& path) {
  Family f;
  f.name = path.substr(path.find_last_of('/') + 1);
  std::ifstream in(path);
  if (!in) {
    f.error = "cannot read " + path;
    return f;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t sp = line.find(' ');
    const std::string word = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (word == "n") {
      f.n = std::strtoul(rest.c_str(), nullptr, 10);
    } else if (word == "text" || word == "repeat") {
      f.pieces.push_back({word == "repeat", unescape(rest)});
    } else {
      f.error = "unknown line in " + path + ": " + line;
    }
  }
  if (f.n == 0 && f.error.empty()) f.error = path + " names no size (n <count>)";
  return f;
}

inline std::string make_input(const Family& f, std::size_t n) {
  std::string out;
  for (const Piece& p : f.pieces) {
    if (!p.repeat) {
      out += p.chars;
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < p.chars.size(); ++k) {
        if (p.chars[k] == '%' && k + 1 < p.chars.size()) {
          if (p.chars[k + 1] == 'i') {
            out += std::to_string(i);
            ++k;
            continue;
          }
          if (p.chars[k + 1] == '%') ++k;
        }
        out += p.chars[k];
      }
    }
  }
  return out;
}

inline Cost run_once(const std::string& input) {
  cost_detail::input_cost = {};
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  return cost_detail::input_cost;
}

// One more run of each size, taken into `a` and `b`; the CPU seconds the two took.
inline double measure_more(const std::string& small, const std::string& large, Cost& a, Cost& b) {
  const Cost c = run_once(small);
  const Cost d = run_once(large);
  a = {c.total, c.peak, std::min(a.cpu_seconds, c.cpu_seconds), c.over_bound};
  b = {d.total, d.peak, std::min(b.cpu_seconds, d.cpu_seconds), d.over_bound};
  return c.cpu_seconds + d.cpu_seconds;
}

// The costs at both sizes, runs taken in turn so that both meet the same load: the least CPU
// time of the runs (at least three each, up to five while they take under a few seconds), the
// bytes of the last.
inline std::pair<Cost, Cost> measure(const std::string& small, const std::string& large) {
  Cost a = run_once(small);
  Cost b = run_once(large);
  double spent = a.cpu_seconds + b.cpu_seconds;
  for (int k = 0; k < 4 && (k < 2 || spent < 4.0); ++k) spent += measure_more(small, large, a, b);
  return {a, b};
}

// A CPU ratio past the limit is measured again before it counts: on a loaded machine one size
// can miss a quiet moment in every run while the other meets one. Growth that is real stays past
// the limit however many runs are taken; the least time of more runs only comes nearer the truth.
// Up to this many more runs of each size, while they take under this many seconds.
inline constexpr int kConfirmRuns = 12;
inline constexpr double kConfirmSeconds = 30.0;

inline void confirm_cpu(const std::string& small, const std::string& large, Cost& a, Cost& b) {
  double spent = 0;
  for (int k = 0; k < kConfirmRuns && spent < kConfirmSeconds; ++k) {
    if (b.cpu_seconds < kMinSeconds || b.cpu_seconds <= kGrowthLimit * a.cpu_seconds) return;
    spent += measure_more(small, large, a, b);
  }
}

inline double ratio(double small, double large) {
  return small > 0 ? large / small : large;
}

// A CPU ratio still past the limit after confirm_cpu is judged once more one size further, from
// 4n to 16n. Work that grows faster than the input goes on growing: a quadratic part that takes
// n to 4n past 6 times takes 4n to 16n past 10 times. A step from cache to memory does not: a
// large run whose data no longer fits a cache shared with busy neighbours costs more per byte
// once, and the next size costs again about 4 times as much. The growth counts only when this
// step is past the limit too. Returns the ratio from 4n to 16n.
inline double cpu_one_size_further(const Family& f, const std::string& large) {
  const std::string larger = make_input(f, 16 * f.n);
  auto [c, d] = measure(large, larger);
  confirm_cpu(large, larger, c, d);
  return ratio(c.cpu_seconds, d.cpu_seconds);
}

// Prints one line per family; true when it stays within the limit.
inline bool run_family(const char* target, const Family& f) {
  if (!f.error.empty()) {
    std::printf("growth: %s %s: FAILED: %s\n", target, f.name.c_str(), f.error.c_str());
    return false;
  }
  const std::string small = make_input(f, f.n);
  const std::string large = make_input(f, 4 * f.n);
  (void)run_once(small);  // first-use costs (tables, statics) stay out of the figures
  auto [a, b] = measure(small, large);
  confirm_cpu(small, large, a, b);
  const double cpu = ratio(a.cpu_seconds, b.cpu_seconds);
  const double total = ratio(static_cast<double>(a.total), static_cast<double>(b.total));
  const double peak = ratio(static_cast<double>(a.peak), static_cast<double>(b.peak));
  const bool cpu_judged = b.cpu_seconds >= kMinSeconds;
  const bool total_judged = b.total >= kMinBytes;
  const bool peak_judged = b.peak >= kMinBytes;
  const std::string grew =
      " grew more than " + std::to_string(static_cast<int>(kGrowthLimit)) + "x";
  std::string further;
  bool cpu_over = cpu_judged && cpu > kGrowthLimit;
  if (cpu_over) {
    const double next = cpu_one_size_further(f, large);
    char text[96];
    std::snprintf(text, sizeof text, "; 4n -> 16n CPU x%.1f", next);
    further = text;
    cpu_over = next > kGrowthLimit;
  }
  std::vector<std::string> over;
  if (cpu_over) over.push_back("CPU time" + grew + " at 4n and at 16n");
  if (total_judged && total > kGrowthLimit) over.push_back("bytes allocated" + grew);
  if (peak_judged && peak > kGrowthLimit) over.push_back("bytes held" + grew);
  const char* past = b.over_bound != nullptr ? b.over_bound : a.over_bound;
  if (past != nullptr) over.push_back(std::string(past) + " passed its cost bound");
  std::string verdict = over.empty() ? "ok" : "FAILED (";
  for (std::size_t i = 0; i < over.size(); ++i) verdict += (i ? ", " : "") + over[i];
  if (!over.empty()) verdict += ")";
  std::printf(
      "growth: %s %s: %zu -> %zu bytes; CPU %.1f -> %.1f ms (x%.1f%s); allocated %zu -> %zu "
      "(x%.1f%s); held %zu -> %zu (x%.1f%s)%s: %s\n",
      target, f.name.c_str(), small.size(), large.size(), a.cpu_seconds * 1e3, b.cpu_seconds * 1e3,
      cpu, cpu_judged ? "" : ", too small to judge", a.total, b.total, total,
      total_judged ? "" : ", too small to judge", a.peak, b.peak, peak,
      peak_judged ? "" : ", too small to judge", further.c_str(), verdict.c_str());
  std::fflush(stdout);
  return over.empty();
}

inline std::vector<std::string> family_files(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {path};
  std::vector<std::string> files;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.ends_with(".fam")) files.push_back(path + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tarmel::fuzz::growth

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  const char* path = std::getenv("TARMEL_GROWTH");
  if (path == nullptr || *path == '\0') return 0;
  namespace g = tarmel::fuzz::growth;
  tarmel::fuzz::cost_detail::growth = true;
  std::string target = (*argv)[0];
  target = target.substr(target.find_last_of('/') + 1);
  const std::vector<std::string> files = g::family_files(path);
  bool ok = !files.empty();
  if (files.empty()) std::printf("growth: %s: no family in %s\n", target.c_str(), path);
  for (const std::string& file : files)
    ok = g::run_family(target.c_str(), g::read_family(file)) && ok;
  std::exit(ok ? 0 : 1);
}
