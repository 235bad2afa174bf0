#pragma once
// What one input costs a reader: the bytes it allocates (in all, and the peak of what it holds
// at once, its result included) and the CPU time it takes. A target runs each reader call
// through `measured`, with the bound the reader states for its input size; a call past it
// names the target, the reader, the input size, both figures and the bound on stderr and
// aborts, so that libFuzzer keeps the input. A copy made per item, per operation or per level
// passes a bound of a few dozen bytes per input byte at fuzzing sizes.
//
// The bytes are counted by the sanitizer allocator's hooks (the targets always run under
// ASan), with atomics, so a thread a reader starts is counted too.
//
// The same binary measures growth: with TARMEL_GROWTH=<family file or folder> set it reads
// each family (see growth_families.hpp), runs it at its size n and at 4n, prints the ratios
// of CPU time and bytes, and exits non-zero when one passes kGrowthLimit (see
// scripts/growth.sh). A call past its bound does not abort then: the family fails with the
// ratios printed.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tarmel::fuzz {

// Bytes allowed for an input of n bytes holding `items` rows: per_byte × n + per_item × items +
// fixed. A row of a request costs its struct (a hundred bytes or so) whatever its text, and a
// row may take two bytes of input, so a reader handed rows states what a row may cost.
struct Bound {
  std::size_t per_byte = 0;
  std::size_t fixed = 0;
  std::size_t per_item = 0;
  std::size_t at(std::size_t n, std::size_t items = 0) const {
    return per_byte * n + per_item * items + fixed;
  }
};

// A reader's stated cost: all bytes it allocates for one input, and the most it holds at once.
struct CostBound {
  Bound total;
  Bound peak;
};

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * KiB;

// The sum over the measured calls of one input.
struct Cost {
  std::size_t total = 0;
  std::size_t peak = 0;
  double cpu_seconds = 0;
  const char* over_bound = nullptr;  // the first reader call past its bound
};

namespace cost_detail {

inline std::atomic<int> counting{0};
inline std::atomic<long long> live{0};
inline std::atomic<long long> high{0};
inline std::atomic<unsigned long long> total{0};
inline Cost input_cost;      // the calls of the current input, for the growth runs
inline bool growth = false;  // set by a growth run: figures are kept, not enforced

inline void on_malloc(const volatile void*, std::size_t size) {
  if (counting.load(std::memory_order_relaxed) == 0) return;
  total.fetch_add(size, std::memory_order_relaxed);
  const long long now = live.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                        static_cast<long long>(size);
  long long seen = high.load(std::memory_order_relaxed);
  while (now > seen && !high.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// Called before the block is released, so its size is still known.
inline void on_free(const volatile void* p) {
  if (counting.load(std::memory_order_relaxed) == 0 || p == nullptr) return;
  live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)),
                 std::memory_order_relaxed);
}

inline const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

// TARMEL_COST_PRINT=1: each reader's highest bytes per input byte so far are printed when
// they rise (inputs of 64 bytes or more; below that the absolute figure), to set bounds by.
inline const bool print_highs = std::getenv("TARMEL_COST_PRINT") != nullptr;
struct High {
  const char* reader;
  double total_per_byte, peak_per_byte;
  std::size_t small_total, small_peak;
};
inline High highs[64];
inline void note_high(const char* reader, std::size_t input, std::size_t total, std::size_t peak) {
  High* h = nullptr;
  for (High& e : highs) {
    if (e.reader == reader || e.reader == nullptr) {
      h = &e;
      break;
    }
  }
  if (h == nullptr) return;
  h->reader = reader;
  bool rose = false;
  if (input >= 64) {
    const double t = static_cast<double>(total) / static_cast<double>(input);
    const double p = static_cast<double>(peak) / static_cast<double>(input);
    if (t > h->total_per_byte) h->total_per_byte = t, rose = true;
    if (p > h->peak_per_byte) h->peak_per_byte = p, rose = true;
  } else {
    if (total > h->small_total) h->small_total = total, rose = true;
    if (peak > h->small_peak) h->small_peak = peak, rose = true;
  }
  if (rose)
    std::fprintf(stderr, "cost high: %s: input %zu, total %zu (%.1f/byte), peak %zu (%.1f/byte)\n",
                 reader, input, total, static_cast<double>(total) / static_cast<double>(input + 1),
                 peak, static_cast<double>(peak) / static_cast<double>(input + 1));
}

inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace cost_detail

// Runs `call` (which returns the reader's result) counting what it allocates, adds its cost to
// the input's, and aborts when the cost passes `bound` for `input` bytes. The result is
// returned, and counts in the peak: a reader's answer is part of what it holds.
//
// `measured_rows` is the same for a reader handed `items` rows made beforehand (an export of a
// request): the bound's per-item terms count them.
template <class Call>
auto measured_rows(const char* target, const char* reader, std::size_t input, std::size_t items,
                   const CostBound& bound, Call&& call) {
  namespace d = cost_detail;
  if (d::hooks_installed == 0) {
    std::fprintf(stderr, "%s: the allocation hooks are not installed (ASan is needed)\n", target);
    std::abort();
  }
  const long long start_live = d::live.load();
  d::high.store(start_live);
  const unsigned long long start_total = d::total.load();
  const double cpu_start = d::thread_cpu_seconds();
  d::counting.fetch_add(1);
  auto result = std::forward<Call>(call)();
  d::counting.fetch_sub(1);
  const double cpu = d::thread_cpu_seconds() - cpu_start;
  const auto total = static_cast<std::size_t>(d::total.load() - start_total);
  const long long held = d::high.load() - start_live;
  const std::size_t peak = held > 0 ? static_cast<std::size_t>(held) : 0;
  d::input_cost.total += total;
  d::input_cost.peak = std::max(d::input_cost.peak, peak);
  d::input_cost.cpu_seconds += cpu;
  if (d::print_highs) d::note_high(reader, input, total, peak);
  const std::size_t total_bound = bound.total.at(input, items);
  const std::size_t peak_bound = bound.peak.at(input, items);
  const bool over = total > total_bound || peak > peak_bound;
  if (over && d::input_cost.over_bound == nullptr) d::input_cost.over_bound = reader;
  if (!d::growth && over) {
    std::fprintf(stderr,
                 "cost bound passed: %s, %s: input %zu bytes, %zu rows; allocated %zu bytes in "
                 "all (bound %zu x input + %zu x rows + %zu = %zu), held %zu bytes at the peak "
                 "(bound %zu x input + %zu x rows + %zu = %zu)\n",
                 target, reader, input, items, total, bound.total.per_byte, bound.total.per_item,
                 bound.total.fixed, total_bound, peak, bound.peak.per_byte, bound.peak.per_item,
                 bound.peak.fixed, peak_bound);
    std::abort();
  }
  return result;
}

template <class Call>
auto measured(const char* target, const char* reader, std::size_t input, const CostBound& bound,
              Call&& call) {
  return measured_rows(target, reader, input, 0, bound, std::forward<Call>(call));
}

}  // namespace tarmel::fuzz

#include "growth_families.hpp"
