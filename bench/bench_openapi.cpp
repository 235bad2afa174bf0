// Imports one OpenAPI document several times and prints the time of each run and the
// process's peak resident memory.
//   bench_openapi FILE [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "openapi/import_openapi.hpp"

// Reads the whole file into memory once, then imports that text RUNS times (default 5), timing
// each call with a steady clock so file reading stays outside the timings. After the loop it sorts
// the times, reads the process's peak resident size, and prints one line with the document size,
// the last run's outcome, the minimum and median times, and the peak memory as a multiple of the
// document size.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_openapi FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();

  std::vector<double> ms;
  std::string outcome;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = tarmel::openapi::import_openapi(text, std::nullopt, true);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    // Each run overwrites this, so only the last run's request count or shortened refusal text is
    // printed.
    outcome = r.ok() ? std::to_string(r->collection.requests.size()) + " requests"
                     : "refused: " + r.error().substr(0, 120);
  }
  // Sorting puts the minimum at the front and a median at index size/2; with 4 runs, index 2 is
  // the upper of the two middle values.
  std::sort(ms.begin(), ms.end());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is taken to be in KiB, so dividing by 1024 gives MiB.
  const double peak_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;
  const double doc_mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  std::printf("%s: %.2f MiB, %s; min %.1f ms, median %.1f ms; peak RSS %.1f MiB (%.1fx)\n", argv[1],
              doc_mb, outcome.c_str(), ms.front(), ms[ms.size() / 2], peak_mb, peak_mb / doc_mb);
  return 0;
}
