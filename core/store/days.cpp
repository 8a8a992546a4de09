/*
 * Converts between instants in UTC milliseconds, ISO texts and "YYYY-MM-DD" days. Calendar
 * arithmetic runs on a count of days since 1970-01-01, with daysFromCivil and civilFromDays as its
 * two directions, and a TimeZone is consulted only where local time matters. A day text stands for
 * its UTC midnight, so steps and differences between days never meet daylight saving. Reading
 * tries a fast parser for the program's own form before the regular expression.
 */
#include "core/store/days.h"

#include <cmath>
#include <cstdio>
#include <regex>
#include <stdexcept>

namespace tomelin::store {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself: era 4, yoe
  // 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The divisions take out the leap days gathered so far, so that dividing by 365 cannot slip into
  // a neighbouring year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds down, also below zero: -1 ms lies in day -1 with 86399999 ms left over, which isoFromMs
// writes as 1969-12-31T23:59:59.999Z.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string dayText(int64_t y, unsigned m, unsigned d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

// The month indexes the table, so callers must have checked that it is 1 to 12.
unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

}  // namespace

std::string isoFromMs(int64_t utcMs) {
  int64_t days = floorDiv(utcMs, kDayMs);
  int64_t rest = utcMs - days * kDayMs;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d,
                static_cast<int>(rest / 3'600'000), static_cast<int>(rest / 60'000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return buf;
}

std::string nowIso(const Clock& clock) { return isoFromMs(clock.nowMs()); }

namespace {

// The form this program writes ("2026-12-15T08:05:09.120Z", or without the milliseconds) read by hand: the
// same answer as the general reader below, which is far slower, for the texts read thousands at a time.
std::optional<int64_t> parseUtcIso(const std::string& s) {
  // The size is tested first, which keeps the fixed positions read after it inside the text.
  if ((s.size() != 20 && !(s.size() == 24 && s[19] == '.')) || s.back() != 'Z' || s[4] != '-' || s[7] != '-' ||
      s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  // A character that is no digit gives -1, which the range checks below refuse.
  auto digits = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2), millis = s.size() == 24 ? digits(20, 3) : 0;
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || minute < 0 || second < 0 || millis < 0) return std::nullopt;
  if (day > static_cast<int>(daysInMonth(year, static_cast<unsigned>(month))) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDayMs + hour * 3'600'000LL +
         minute * 60'000LL + second * 1000LL + millis;
}

}  // namespace

// Texts the fast reader refuses, "24:00" among them, still get their chance with the pattern.
std::optional<int64_t> parseIso(const std::string& text, const TimeZone& zone) {
  if (auto ms = parseUtcIso(text)) return ms;
  // Groups: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction, 8 zone. A missing
  // month or day counts as 1.
  static const std::regex pattern(
      R"(^\s*([+-]\d{6}|\d{4})(?:-(\d{2})(?:-(\d{2}))?)?)"
      R"((?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?\s*(Z|z|[+-]\d{2}:?\d{2})?)?\s*$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  auto num = [&](int i, int fallback) { return m[i].matched ? std::stoi(m[i].str()) : fallback; };
  int64_t year = std::stoll(m[1].str());
  int month = num(2, 1), day = num(3, 1);
  int hour = num(4, 0), minute = num(5, 0), second = num(6, 0);
  int millis = 0;
  // Padded, then cut without rounding: "5" becomes 500 ms and "123987" becomes 123 ms.
  if (m[7].matched) millis = std::stoi((m[7].str() + "00").substr(0, 3));
  if (month < 1 || month > 12 || day < 1 || day > static_cast<int>(daysInMonth(year, month))) return std::nullopt;
  // Hour 24 passes only as 24:00:00.000 and comes out as midnight of the following day.
  if (hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute || second || millis))) return std::nullopt;

  bool hasTime = m[4].matched;
  // A date alone is UTC midnight; a time without a zone is local and goes through the zone further
  // down.
  if (!hasTime || m[8].matched) {
    int64_t ms = daysFromCivil(year, month, day) * kDayMs + hour * 3'600'000LL + minute * 60'000LL +
                 second * 1000LL + millis;
    if (m[8].matched && m[8].str() != "Z" && m[8].str() != "z") {
      std::string off = m[8].str();
      int sign = off[0] == '-' ? -1 : 1;
      std::string digits;
      for (char c : off.substr(1))
        if (c != ':') digits += c;
      // The offset says how far local time is ahead of UTC, so it is subtracted: 10:00+02:00 is
      // 08:00Z.
      ms -= sign * (std::stoi(digits.substr(0, 2)) * 3'600'000LL + std::stoi(digits.substr(2, 2)) * 60'000LL);
    }
    return ms;
  }
  LocalTime local{static_cast<int>(year), month, day, hour, minute, second, millis, 0};
  return zone.toUtc(local);
}

std::optional<std::string> toIsoOrNull(const std::optional<std::string>& value, const TimeZone& zone) {
  if (!value || value->empty()) return std::nullopt;
  auto ms = parseIso(*value, zone);
  if (!ms) return std::nullopt;
  return isoFromMs(*ms);
}

std::string localDay(const TimeZone& zone, int64_t utcMs) {
  LocalTime t = zone.toLocal(utcMs);
  return dayText(t.year, t.month, t.day);
}

std::string localDay(const Clock& clock) { return localDay(clock.zone(), clock.nowMs()); }

int64_t dayToUtcMs(const std::string& day) {
  int y = 0, m = 0, d = 0;
  // Reading stops after the third number, so a time following the day is ignored.
  if (std::sscanf(day.c_str(), "%d-%d-%d", &y, &m, &d) != 3) throw std::invalid_argument("Not a day: " + day);
  return daysFromCivil(y, m, d) * kDayMs;
}

std::string utcMsToDay(int64_t utcMs) {
  int64_t y;
  unsigned m, d;
  civilFromDays(floorDiv(utcMs, kDayMs), y, m, d);
  return dayText(y, m, d);
}

std::string addDays(const std::string& day, int64_t n) { return utcMsToDay(dayToUtcMs(day) + n * kDayMs); }

int64_t daysBetween(const std::string& a, const std::string& b) {
  return static_cast<int64_t>(std::llround(static_cast<double>(dayToUtcMs(b) - dayToUtcMs(a)) / kDayMs));
}

std::string weekStart(const std::string& day) {
  int64_t days = floorDiv(dayToUtcMs(day), kDayMs);
  int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday; 0 = Sunday
  // (weekday + 6) % 7 counts the days since Monday: Monday gives 0, Sunday 6. From Thursday
  // 1970-01-01 it steps back 3 days to 1969-12-29.
  return addDays(day, -((weekday + 6) % 7));
}

std::string monthStart(const std::string& day) { return day.substr(0, 7) + "-01"; }

// Both ends are included; the list is empty when b lies before a.
std::vector<std::string> dayRange(const std::string& a, const std::string& b) {
  std::vector<std::string> days;
  for (int64_t ms = dayToUtcMs(a), end = dayToUtcMs(b); ms <= end; ms += kDayMs) days.push_back(utcMsToDay(ms));
  return days;
}

// Counts the local days touched, both ends included: 23:30 to 00:30 the next day is 2. Unreadable
// texts or an end before the start give 1.
int64_t dayCount(const std::string& startIso, const std::string& endIso, const TimeZone& zone) {
  auto start = parseIso(startIso, zone), end = parseIso(endIso, zone);
  if (!start || !end) return 1;
  return std::max<int64_t>(1, daysBetween(localDay(zone, *start), localDay(zone, *end)) + 1);
}

std::string dayNoonIso(const std::string& day, const TimeZone& zone) {
  int64_t y;
  unsigned m, d;
  civilFromDays(floorDiv(dayToUtcMs(day), kDayMs), y, m, d);
  // The weekday is left at 0 because toUtc does not read it. Noon on 2026-01-15 in Europe/Berlin
  // becomes 11:00Z.
  LocalTime noon{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), 12, 0, 0, 0, 0};
  return isoFromMs(zone.toUtc(noon));
}

}  // namespace tomelin::store
