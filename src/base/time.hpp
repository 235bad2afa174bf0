#pragma once
// Wall-clock timestamps in local time with their RFC 3339 text form, and the monotonic clock
// used for timings.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarmel {

// An instant to the nanosecond, with the local offset from UTC that it is shown in.
struct LocalTime {
  std::int64_t unix_seconds = 0;    // seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;          // 0..999'999'999; 1e9 and above marks a leap second
                                    // (shown as second 60, fraction nanos - 1e9)
  std::int32_t offset_seconds = 0;  // local offset east of UTC

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// The wall clock now (clock_gettime(CLOCK_REALTIME)), with the machine's offset at that
// instant (localtime_r / tm_gmtoff, honours TZ).
LocalTime now_local();

// The same instant with the machine's local offset for that instant.
LocalTime to_local(LocalTime t);

// RFC 3339 text: YYYY-MM-DDTHH:MM:SS, then "." and 3, 6 or 9 digits when the fraction is not
// zero (the fewest that show it exactly), then "Z" for a zero offset or +HH:MM / -HH:MM (the
// offset rounded to the nearest minute). Years outside 0..9999 carry a sign and at least four
// digits (+10000).
std::string format_rfc3339(const LocalTime& t);
void append_rfc3339(std::string& out, const LocalTime& t);

// Reads an RFC 3339 date and time with an offset; keeps the text's own offset. Accepts every
// text format_rfc3339 writes, plus: "t" or a space between date and time, "z" for UTC, an
// offset without a colon, any number of fraction digits (beyond nine they are dropped).
// Failure texts: "premature end of input", "input contains invalid characters",
// "input is out of range", "trailing input".
Result<LocalTime> parse_rfc3339(std::string_view text);

// parse_rfc3339, then expressed with the machine's local offset for the parsed instant.
Result<LocalTime> parse_rfc3339_local(std::string_view text);

// The one monotonic clock for timings.
using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

inline MonoInstant mono_now() {
  return MonoClock::now();
}

// Milliseconds from `from` to `to`, saturating at zero.
inline double elapsed_ms(MonoInstant from, MonoInstant to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace tarmel
