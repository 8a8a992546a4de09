/*
 * Pins the day and timestamp functions with worked calendar dates. Fixed instants and named time
 * zones are used instead of the machine's clock, so the results don't depend on when the tests
 * run. Some checks stay with day text alone, while others cross between a UTC instant and a zone's
 * local day. The last two tests walk through tables of cases and print the failing input.
 */
#include "core/store/days.h"

#include <gtest/gtest.h>

namespace tomelin::store {
namespace {

TEST(Days, WeekStartsOnMonday) {
  EXPECT_EQ(weekStart("2026-12-13"), "2026-12-07");  // a Sunday: the Monday six days earlier
  EXPECT_EQ(weekStart("2026-12-14"), "2026-12-14");  // a Monday: itself
  EXPECT_EQ(weekStart("2027-01-01"), "2026-12-28");  // across a year
  EXPECT_EQ(monthStart("2026-02-17"), "2026-02-01");
}

TEST(Days, ArithmeticIgnoresDaylightSavingChanges) {
  // Europe/Berlin moves its clocks on 2026-03-29 and 2026-10-25; days stay calendar days.
  setenv("TZ", "Europe/Berlin", 1);
  // Midnight UTC plus 23 hours minus one is 22:00 UTC, which is 23:00 in Berlin on winter time.
  // That is the last hour of the day before the clocks change.
  FakeClock clock(dayToUtcMs("2026-03-28") + 23 * 3'600'000LL - 3'600'000LL, "Europe/Berlin");
  EXPECT_EQ(localDay(clock), "2026-03-28");
  EXPECT_EQ(addDays("2026-03-28", 1), "2026-03-29");
  EXPECT_EQ(addDays("2026-10-24", 1), "2026-10-25");
  EXPECT_EQ(addDays("2026-03-01", -1), "2026-02-28");
  // The span contains the 23-hour day of 29 March. Dividing elapsed local hours by 24 would give
  // 47 / 24, cut down to 1.
  EXPECT_EQ(daysBetween("2026-03-28", "2026-03-30"), 2);
  EXPECT_EQ(daysBetween("2026-03-30", "2026-03-28"), -2);
  // The variable belongs to the whole process, so leaving it set would carry Berlin time into
  // later tests.
  unsetenv("TZ");
}

TEST(Days, RangesAndCounts) {
  EXPECT_EQ(dayRange("2026-05-04", "2026-05-04"), std::vector<std::string>{"2026-05-04"});
  EXPECT_EQ(dayRange("2026-02-27", "2026-03-01"),
            (std::vector<std::string>{"2026-02-27", "2026-02-28", "2026-03-01"}));
  // A start after the end gives an empty list; it is neither swapped nor an error.
  EXPECT_TRUE(dayRange("2026-05-05", "2026-05-04").empty());

  // Tokyo is nine hours ahead: the start falls on 2 May at 08:30 and the end on 3 May at 10:00, so
  // two days counting both ends. Counted by UTC dates it would be three.
  TimeZone tokyo("Asia/Tokyo");
  // 23:30 UTC is already the next day in Tokyo.
  EXPECT_EQ(dayCount("2026-05-01T23:30:00.000Z", "2026-05-03T01:00:00.000Z", tokyo), 2);
  // With the end before the start the count stays at one.
  EXPECT_EQ(dayCount("2026-05-03T00:00:00.000Z", "2026-05-01T00:00:00.000Z", tokyo), 1);
}

TEST(Days, LocalDayFollowsTheZone) {
  // In July New York is four hours behind UTC, so this instant is 22:00 on 30 June there.
  int64_t instant = dayToUtcMs("2026-07-01") + 2 * 3'600'000LL;  // 02:00 UTC
  EXPECT_EQ(localDay(TimeZone("UTC"), instant), "2026-07-01");
  EXPECT_EQ(localDay(TimeZone("America/New_York"), instant), "2026-06-30");
  EXPECT_EQ(dayNoonIso("2026-07-01", TimeZone("America/New_York")), "2026-07-01T16:00:00.000Z");
  EXPECT_EQ(dayNoonIso("2026-01-01", TimeZone("Europe/Berlin")), "2026-01-01T11:00:00.000Z");
}

TEST(Days, IsoTextAndParsing) {
  EXPECT_EQ(isoFromMs(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoFromMs(1'781'491'460'123), "2026-06-15T02:44:20.123Z");
  // One millisecond before the epoch must round down to the previous second and day, not toward
  // zero.
  EXPECT_EQ(isoFromMs(-1), "1969-12-31T23:59:59.999Z");

  TimeZone berlin("Europe/Berlin");
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // Impossible dates are refused rather than rolled over, but hour 24 is accepted as the next
  // day's midnight. A short fraction is a decimal one: ".1" is 100 ms.
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"not a date", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-06-15T02:31:00.123Z", "2026-06-15T02:31:00.123Z"},
      {"2026-06-15", "2026-06-15T00:00:00.000Z"},
      {"2026-06-15T10:00:00+02:00", "2026-06-15T08:00:00.000Z"},
      {"2026-06-15T10:00", "2026-06-15T08:00:00.000Z"},  // no offset: local time
      // The form the program writes is read by a quicker path; its edges must read as the general reader does.
      {"2024-02-29T23:59:59.999Z", "2024-02-29T23:59:59.999Z"},
      {"2026-02-29T10:00:00.000Z", std::nullopt},
      {"2026-06-15T02:31:00Z", "2026-06-15T02:31:00.000Z"},
      {"2026-06-15T24:00:00Z", "2026-06-16T00:00:00.000Z"},
      {"2026-06-15T23:60:00.000Z", std::nullopt},
      {"2026-06-15T23:00:60.000Z", std::nullopt},
      {"2026-06-15T02:31:00.1Z", "2026-06-15T02:31:00.100Z"},
      {"0012-03-04T05:06:07.008Z", "0012-03-04T05:06:07.008Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(toIsoOrNull(c.in, berlin), c.out) << c.in.value_or("(none)");
}

TEST(Days, LocalTimeOfAnInstant) {
  struct Case {
    const char* zone;
    const char* instant;
    // Fields run from year to millisecond, then the weekday with Sunday as 0; 1 January 1970 was a
    // Thursday, hence 4.
    LocalTime local;
  };
  std::vector<Case> cases = {
      {"UTC", "1970-01-01T00:00:00.000Z", {1970, 1, 1, 0, 0, 0, 0, 4}},
      {"UTC", "1969-12-31T23:59:59.999Z", {1969, 12, 31, 23, 59, 59, 999, 3}},
      {"Europe/Berlin", "2026-03-29T00:59:59.999Z", {2026, 3, 29, 1, 59, 59, 999, 0}},  // just before summer time
      {"Europe/Berlin", "2026-03-29T01:00:00.000Z", {2026, 3, 29, 3, 0, 0, 0, 0}},
      {"Europe/Berlin", "2026-10-25T00:30:00.000Z", {2026, 10, 25, 2, 30, 0, 0, 0}},  // 2:30 twice
      {"Europe/Berlin", "2026-10-25T01:30:00.000Z", {2026, 10, 25, 2, 30, 0, 0, 0}},
      {"Asia/Kathmandu", "2024-02-28T18:15:00.000Z", {2024, 2, 29, 0, 0, 0, 0, 4}},
      {"America/St_Johns", "2026-01-01T03:29:00.000Z", {2025, 12, 31, 23, 59, 0, 0, 3}},
      {"Pacific/Kiritimati", "2000-02-28T10:00:00.000Z", {2000, 2, 29, 0, 0, 0, 0, 2}},
      {"Africa/Monrovia", "1970-01-01T00:00:00.000Z", {1969, 12, 31, 23, 15, 30, 0, 3}},  // 44 min 30 s behind
  };
  for (const auto& c : cases) {
    // The instants all end in Z, so the UTC zone passed to the parser has no effect on them.
    LocalTime t = TimeZone(c.zone).toLocal(*parseIso(c.instant, TimeZone("UTC")));
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.weekday}),
              (std::vector<int>{c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute, c.local.second,
                                c.local.millisecond, c.local.weekday}))
        << c.zone << " " << c.instant;
  }
}

}  // namespace
}  // namespace tomelin::store
