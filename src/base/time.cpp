/*
 * Converts between instants (seconds since 1970, nanoseconds, offset) and RFC 3339 text.
 * Formatting shifts the instant by its offset, splits it into days and seconds of day and turns
 * the days into a proleptic Gregorian date with civil_from_days. Parsing reads fields through a
 * Scanner with helpers that return an error text or nullptr, range-checks them only after the
 * whole text matched, and converts back with days_from_civil. Local offsets come from localtime_r.
 * A nanos value of one second or more carries a leap second through both directions.
 */
#include "base/time.hpp"

#include <time.h>

#include <cstdlib>
#include <stdexcept>

namespace tarmel {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMaxYear = 262'143;  // generous bound that keeps every sum in range

// C++ division truncates toward zero; this rounds toward negative infinity, so floor_div(-1,
// 86400) is -1 and one second before 1970 falls on 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day is the last day of its year and January and
  // February belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: March 1 gives 0, April 1 gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years of 146097 days; the constant makes 1970-01-01 come out as 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era, 0..399, with the leap days of the era subtracted before dividing by 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Months 11 and 12 of the March-based year are January and February of the next calendar year.
  return {y + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::int32_t local_offset_at(std::int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm_local {};
  if (localtime_r(&t, &tm_local) == nullptr) return 0;  // out of the C library's range: UTC
  return static_cast<std::int32_t>(tm_local.tm_gmtoff);
}

void put2(std::string& out, unsigned v) {
  // Only the last two digits are written.
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// A cursor over the text being parsed.
struct Scanner {
  std::string_view s;
  std::size_t pos = 0;

  bool at_end() const { return pos >= s.size(); }
  char peek() const { return s[pos]; }
};

const char* const kTooShort = "premature end of input";
const char* const kInvalid = "input contains invalid characters";
const char* const kOutOfRange = "input is out of range";
const char* const kTooLong = "trailing input";

// Reads exactly `n` digits into `out`; returns an error text or nullptr.
const char* digits(Scanner& sc, int n, std::int64_t& out) {
  out = 0;
  for (int i = 0; i < n; ++i) {
    if (sc.at_end()) return kTooShort;
    char c = sc.peek();
    if (c < '0' || c > '9') return kInvalid;
    out = out * 10 + (c - '0');
    ++sc.pos;
  }
  return nullptr;
}

const char* expect(Scanner& sc, char c) {
  if (sc.at_end()) return kTooShort;
  if (sc.peek() != c) return kInvalid;
  ++sc.pos;
  return nullptr;
}

const char* read_year(Scanner& sc, std::int64_t& year) {
  if (sc.at_end()) return kTooShort;
  char c = sc.peek();
  // Without a sign a year is exactly four digits. With a sign it takes 4 to 9 digits, and kMaxYear
  // is checked after the whole text is read.
  if (c != '+' && c != '-') return digits(sc, 4, year);
  ++sc.pos;
  std::int64_t v = 0;
  int n = 0;
  while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
    if (n >= 9) return kOutOfRange;
    v = v * 10 + (sc.peek() - '0');
    ++sc.pos;
    ++n;
  }
  // Fewer than four digits: too short when the text ended, invalid when another character stopped
  // it.
  if (n < 4) return sc.at_end() ? kTooShort : kInvalid;
  year = c == '-' ? -v : v;
  return nullptr;
}

}  // namespace

LocalTime now_local() {
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
    throw std::runtime_error("clock_gettime(CLOCK_REALTIME) failed");
  }
  LocalTime t;
  t.unix_seconds = ts.tv_sec;
  t.nanos = static_cast<std::uint32_t>(ts.tv_nsec);
  t.offset_seconds = local_offset_at(t.unix_seconds);
  return t;
}

LocalTime to_local(LocalTime t) {
  t.offset_seconds = local_offset_at(t.unix_seconds);
  return t;
}

void append_rfc3339(std::string& out, const LocalTime& t) {
  // Wall-clock seconds: unix 0 with offset 3600 gives 3600, shown as 1970-01-01T01:00:00+01:00.
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t days = floor_div(local, 86400);
  const auto sod = static_cast<unsigned>(local - days * 86400);
  const Civil c = civil_from_days(days);
  // Years 0..9999 are four zero-padded digits with no sign, so year 5 is "0005".
  if (c.year >= 0 && c.year <= 9999) {
    std::string y = std::to_string(c.year);
    out.append(4 - y.size(), '0');
    out += y;
  } else {
    std::string y = std::to_string(c.year < 0 ? -c.year : c.year);
    out.push_back(c.year < 0 ? '-' : '+');
    if (y.size() < 4) out.append(4 - y.size(), '0');
    out += y;
  }
  out.push_back('-');
  put2(out, c.month);
  out.push_back('-');
  put2(out, c.day);
  out.push_back('T');
  // A leap second shows as second 60 whatever the seconds of the day hold.
  const bool leap = t.nanos >= kNanosPerSecond;
  put2(out, sod / 3600);
  out.push_back(':');
  put2(out, sod / 60 % 60);
  out.push_back(':');
  put2(out, leap ? 60 : sod % 60);
  const std::uint32_t frac = t.nanos % kNanosPerSecond;
  if (frac != 0) {
    char buf[10];
    std::uint32_t v = frac;
    for (int i = 8; i >= 0; --i) {
      buf[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    // The shortest of 3, 6 or 9 digits that is exact: 500'000'000 gives ".500", 1'500'000 gives
    // ".001500".
    int n = frac % 1'000'000 == 0 ? 3 : frac % 1'000 == 0 ? 6 : 9;
    out.push_back('.');
    out.append(buf, static_cast<std::size_t>(n));
  }
  // Only an offset of exactly zero is "Z"; an offset of 10 seconds rounds to "+00:00".
  if (t.offset_seconds == 0) {
    out.push_back('Z');
    return;
  }
  const std::int64_t off = t.offset_seconds;
  // Rounded to the nearest minute with half rounding up: 5430 seconds gives "+01:31".
  const std::int64_t minutes = ((off < 0 ? -off : off) + 30) / 60;
  out.push_back(off < 0 ? '-' : '+');
  put2(out, static_cast<unsigned>(minutes / 60 % 100));
  out.push_back(':');
  put2(out, static_cast<unsigned>(minutes % 60));
}

std::string format_rfc3339(const LocalTime& t) {
  std::string s;
  s.reserve(35);
  append_rfc3339(s, t);
  return s;
}

Result<LocalTime> parse_rfc3339(std::string_view text) {
  Scanner sc{text};
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const char* err = nullptr;
  // Keeps only the first error and reports whether there is none, so each && chain stops at its
  // first failure.
  auto step = [&](const char* e) {
    if (err == nullptr) err = e;
    return err == nullptr;
  };
  step(read_year(sc, year)) && step(expect(sc, '-')) && step(digits(sc, 2, month)) &&
      step(expect(sc, '-')) && step(digits(sc, 2, day));
  if (err == nullptr) {
    if (sc.at_end()) {
      err = kTooShort;
    } else if (char c = sc.peek(); c == 'T' || c == 't' || c == ' ') {
      ++sc.pos;
    } else {
      err = kInvalid;
    }
  }
  // step(nullptr) stops this chain when the date or its separator already failed.
  step(nullptr) && step(digits(sc, 2, hour)) && step(expect(sc, ':')) &&
      step(digits(sc, 2, minute)) && step(expect(sc, ':')) && step(digits(sc, 2, second));
  std::uint32_t nanos = 0;
  if (err == nullptr && !sc.at_end() && sc.peek() == '.') {
    ++sc.pos;
    int n = 0;
    while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
      // Digits after the ninth are read but dropped; the loop below then scales up, so ".5" gives
      // 500'000'000.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(sc.peek() - '0');
      ++n;
      ++sc.pos;
    }
    if (n == 0) err = sc.at_end() ? kTooShort : kInvalid;
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (err == nullptr) {
    if (sc.at_end()) {
      err = kTooShort;
    } else if (char c = sc.peek(); c == 'Z' || c == 'z') {
      ++sc.pos;
    } else if (c == '+' || c == '-') {
      ++sc.pos;
      std::int64_t oh = 0, om = 0;
      if (step(digits(sc, 2, oh))) {
        // The colon is optional: "+0530" and "+05:30" are read the same.
        if (!sc.at_end() && sc.peek() == ':') ++sc.pos;
        if (step(digits(sc, 2, om))) {
          if (oh > 23 || om > 59) err = kOutOfRange;
          offset = (oh * 3600 + om * 60) * (c == '-' ? -1 : 1);
        }
      }
    } else {
      err = kInvalid;
    }
  }
  if (err == nullptr && !sc.at_end()) err = kTooLong;
  if (err == nullptr) {
    // The day limit uses the parsed year, so February 29 passes only in leap years. Second 60 is
    // allowed at any time of any day.
    if (year < -kMaxYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > static_cast<std::int64_t>(days_in_month(year, static_cast<unsigned>(month))) ||
        hour > 23 || minute > 59 || second > 60) {
      err = kOutOfRange;
    }
  }
  if (err != nullptr) return fail(err);
  LocalTime t;
  // A leap second is kept as second 59 with nanos of one second or more: "23:59:60.5Z" gives nanos
  // 1'500'000'000, which append_rfc3339 writes back as "23:59:60.500Z".
  if (second == 60) {
    second = 59;
    nanos += kNanosPerSecond;
  }
  t.unix_seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offset_seconds = static_cast<std::int32_t>(offset);
  return t;
}

Result<LocalTime> parse_rfc3339_local(std::string_view text) {
  auto r = parse_rfc3339(text);
  // A failure is passed on unchanged.
  if (!r) return r;
  return to_local(*r);
}

}  // namespace tarmel
