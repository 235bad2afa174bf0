/*
 * Checks RFC 3339 writing and reading around one fixed instant: output under several TZ zones and
 * every fraction width, offsets rounded to whole minutes, years outside four digits and a leap
 * second, the variants the reader accepts and the exact error text of each rejection. It also
 * checks that the local clock takes the zone's offset and that elapsed milliseconds never go
 * negative.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace tarmel {
namespace {

// Sets TZ for the duration of a test and restores it afterwards.
class ScopedTz {
 public:
  // The old value is copied, because the string getenv returns may not outlive the setenv that
  // follows; tzset makes the C library read the new TZ before any conversion.
  explicit ScopedTz(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    // Without this tzset, later tests would still convert with the zone of this one.
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2026-03-05T07:07:09Z
constexpr std::int64_t kInstant = 1772694429;

// POSIX TZ signs run opposite to RFC 3339: "<+07>-7" is seven hours east, so 07:07:09Z prints as
// 14:07:09+07:00. The fraction takes 3, 6 or 9 digits, the fewest that hold the nanoseconds
// exactly: 120'500'000 gives ".120500", 1 gives nine digits, 0 gives none.
TEST(Rfc3339, WrittenUnderSeveralZonesWithEveryFractionWidth) {
  struct Case {
    const char* tz;
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {"UTC", 0, "2026-03-05T07:07:09Z"},
      {"UTC", 120'000'000, "2026-03-05T07:07:09.120Z"},
      {"UTC", 250'000'000, "2026-03-05T07:07:09.250Z"},
      {"UTC", 120'500'000, "2026-03-05T07:07:09.120500Z"},
      {"UTC", 123'456'700, "2026-03-05T07:07:09.123456700Z"},
      {"UTC", 1, "2026-03-05T07:07:09.000000001Z"},
      {"<+07>-7", 0, "2026-03-05T14:07:09+07:00"},
      {"<+07>-7", 120'000'000, "2026-03-05T14:07:09.120+07:00"},
      {"<+07>-7", 120'500'000, "2026-03-05T14:07:09.120500+07:00"},
      {"<+07>-7", 123'456'700, "2026-03-05T14:07:09.123456700+07:00"},
      {"<-0530>+5:30", 0, "2026-03-05T01:37:09-05:30"},
      {"<-0530>+5:30", 999'000'000, "2026-03-05T01:37:09.999-05:30"},
      {"<-0530>+5:30", 1'000, "2026-03-05T01:37:09.000001-05:30"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    // to_local fills in the zone's offset, so the read-back below must match the offset as well as
    // the instant.
    LocalTime t = to_local(LocalTime{kInstant, c.nanos, 0});
    EXPECT_EQ(format_rfc3339(t), c.text) << c.tz;
    auto back = parse_rfc3339_local(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, t) << c.text;
  }
}

// The written clock time keeps the offset's seconds while the offset rounds to the nearest minute:
// 5:53:28 added to 07:07:09 gives 13:00:37 with +05:53, and 5:53:30 gives 13:00:39 with +05:54. A
// 20-second offset prints +00:00, not Z. Nanoseconds of 1.5e9 print as second 60.
TEST(Rfc3339, OffsetRoundingYearsAndLeapSecond) {
  struct Case {
    LocalTime t;
    const char* text;
  } cases[] = {
      {{kInstant, 0, 5 * 3600 + 53 * 60 + 28}, "2026-03-05T13:00:37+05:53"},
      {{kInstant, 0, 5 * 3600 + 53 * 60 + 30}, "2026-03-05T13:00:39+05:54"},
      {{kInstant, 0, -(3600 + 29)}, "2026-03-05T06:06:40-01:00"},
      {{kInstant, 0, 20}, "2026-03-05T07:07:29+00:00"},
      {{0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{-62167219200, 0, 0}, "0000-01-01T00:00:00Z"},
      {{-62167219201, 0, 0}, "-0001-12-31T23:59:59Z"},
      {{253402300800, 0, 0}, "+10000-01-01T00:00:00Z"},
      {{1483228799, 1'500'000'000, 0}, "2016-12-31T23:59:60.500Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.t), c.text);
  // Texts without a rounded offset read back to the same value.
  for (int i = 4; i < 9; ++i) {
    auto r = parse_rfc3339(cases[i].text);
    ASSERT_TRUE(r.ok()) << cases[i].text;
    EXPECT_EQ(*r, cases[i].t) << cases[i].text;
  }
}

// The reader takes lowercase t and z, a space separator and an offset without a colon. A one-digit
// fraction is scaled (.5 gives 500'000'000), digits past the ninth are dropped, and -00:00 reads
// as offset 0.
TEST(Rfc3339, ReaderAcceptsVariantsAndKeepsTheInstant) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
    std::int32_t offset;
  } cases[] = {
      {"2026-03-05T14:07:09+07:00", kInstant, 0, 25200},
      {"2026-03-05t07:07:09z", kInstant, 0, 0},
      {"2026-03-05 07:07:09Z", kInstant, 0, 0},
      {"2026-03-05T14:07:09+0700", kInstant, 0, 25200},
      {"2026-03-05T07:07:09.5Z", kInstant, 500'000'000, 0},
      {"2026-03-05T07:07:09.1234567891234Z", kInstant, 123'456'789, 0},
      {"2026-03-05T07:07:09-00:00", kInstant, 0, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->unix_seconds, c.seconds) << c.text;
    EXPECT_EQ(r->nanos, c.nanos) << c.text;
    EXPECT_EQ(r->offset_seconds, c.offset) << c.text;
  }
}

// Range checks follow the calendar and clock: 2026 has no 29 February, second 60 is allowed for a
// leap second but 61 is not, and an offset must stay below 24 hours.
TEST(Rfc3339, ReaderRejections) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "premature end of input"},
      {"2026-03-05", "premature end of input"},
      {"2026-03-05T07:07:09", "premature end of input"},
      {"2026-03-05T07:07:09.", "premature end of input"},
      {"2026-03-05T07:07", "premature end of input"},
      {"26-03-05T07:07:09Z", "input contains invalid characters"},
      {"2026/03/05T07:07:09Z", "input contains invalid characters"},
      {"2026-03-05X07:07:09Z", "input contains invalid characters"},
      {"2026-03-05T07:07:09.xZ", "input contains invalid characters"},
      {"2026-03-05T07:07:09 Z", "input contains invalid characters"},
      {"2026-3-05T07:07:09Z", "input contains invalid characters"},
      {"2026-03-05T07:07:09Zjunk", "trailing input"},
      {"2026-03-05T07:07:09+07:00 ", "trailing input"},
      {"2026-13-05T07:07:09Z", "input is out of range"},
      {"2026-02-29T07:07:09Z", "input is out of range"},
      {"2026-03-00T07:07:09Z", "input is out of range"},
      {"2026-03-05T24:00:00Z", "input is out of range"},
      {"2026-03-05T23:60:00Z", "input is out of range"},
      {"2026-03-05T23:59:61Z", "input is out of range"},
      {"2026-03-05T07:07:09+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(LocalClock, NowUsesTheZoneOffset) {
  ScopedTz tz("<+07>-7");
  LocalTime t = now_local();
  EXPECT_EQ(t.offset_seconds, 7 * 3600);
  EXPECT_LT(t.nanos, 1'000'000'000u);
  EXPECT_GT(t.unix_seconds, 1'700'000'000);
}

// The later instant given first yields 0 rather than -5.
TEST(MonoClock, ElapsedSaturatesAtZero) {
  MonoInstant a = mono_now();
  MonoInstant b = a + std::chrono::milliseconds(5);
  EXPECT_DOUBLE_EQ(elapsed_ms(a, b), 5.0);
  EXPECT_DOUBLE_EQ(elapsed_ms(b, a), 0.0);
}

}  // namespace
}  // namespace tarmel
