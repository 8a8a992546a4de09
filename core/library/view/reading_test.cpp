// The library page's reading rules, case by case.
#include "core/library/view/reading.h"

#include <gtest/gtest.h>

#include "core/store/days.h"

namespace tomelin::library {
namespace {

// Each row sits next to one edge of the rule: 4 against 5 pages, a removal before, after or at the
// moment of the last page read. The row opened again on the 12th shows that opening alone does not
// undo a removal.
TEST(CurrentlyReading, NeedsAnOpenedUnfinishedBookWithFivePagesAndNoLaterRemoval) {
  store::TimeZone utc("UTC");
  struct Case {
    const char* name;
    ReadingFacts facts;
    bool reading;
  };
  const std::string opened = "2027-01-10T09:00:00.000Z";
  // The facts are filled by position: opened, finished, pages, last read, hidden. Four of the five
  // are strings, so reordering the fields of ReadingFacts would still compile and quietly change
  // what these rows mean.
  const Case cases[] = {
      {"opened once with 4 pages read", {opened, "", 4, "2027-01-10T09:10:00.000Z", ""}, false},
      {"after the fifth page", {opened, "", 5, "2027-01-10T09:12:00.000Z", ""}, true},
      {"never opened", {"", "", 50, "2027-01-10T09:12:00.000Z", ""}, false},
      {"finished", {opened, "2027-01-11T09:00:00.000Z", 50, "2027-01-11T08:00:00.000Z", ""}, false},
      {"removed after the last page read", {opened, "", 50, "2027-01-10T09:12:00.000Z", "2027-01-10T10:00:00.000Z"}, false},
      {"removed, then only opened again", {"2027-01-12T09:00:00.000Z", "", 50, "2027-01-10T09:12:00.000Z", "2027-01-10T10:00:00.000Z"}, false},
      {"removed, then a page read", {opened, "", 51, "2027-01-12T09:12:00.000Z", "2027-01-10T10:00:00.000Z"}, true},
      {"removed at the very time of the last page", {opened, "", 50, "2027-01-10T10:00:00.000Z", "2027-01-10T10:00:00.000Z"}, false},
      {"removed, no page ever timed", {opened, "", 50, "", "2027-01-10T10:00:00.000Z"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCurrentlyReading(c.facts, utc), c.reading) << c.name;
}

// In the second row A leads as the most recent, D follows because the stored order lacks it, then
// B and C come in stored order rather than by recency. In the fourth, X is not being read, A is
// already placed and the second B is a repeat, which leaves A, B.
TEST(CurrentlyReading, KeepsTheMostRecentFirstThenNewBooksThenTheStoredOrder) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* name;
    Ids byRecency, stored, shown;
  };
  const Case cases[] = {
      {"no stored order", {"A", "C", "B"}, {}, {"A", "C", "B"}},
      {"a new book before the stored ones", {"A", "C", "B", "D"}, {"B", "C"}, {"A", "D", "B", "C"}},
      {"the most recent stays first though listed later", {"C", "A", "B"}, {"A", "B", "C"}, {"C", "A", "B"}},
      {"ids no longer being read are skipped", {"A", "B"}, {"X", "B", "A", "B"}, {"A", "B"}},
      {"nothing being read", {}, {"A"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(orderCurrentlyReading(c.byRecency, c.stored), c.shown) << c.name;
}

TEST(ReadingPace, IsThirtyWithTooLittleReadingAndClampedOtherwise) {
  struct Case {
    int64_t pages, seconds;
    double pace;
  };
  // An expected 30 arises in two ways. The rows with 9 pages, 1 page or 1799 seconds fall below a
  // threshold and get the default, while 90 pages in 3 hours and 120 in 4 really divide to 30.
  // Exactly 10 pages and exactly 1800 seconds are already enough to be measured.
  const Case cases[] = {
      {9, 3 * 3600, 30},      // too few pages
      {600, 2 * 3600, 200},   // clamped
      {10, 10 * 3600, 5},
      {100, 1799, 30},        // too little time
      {100, 1800, 200},
      {90, 3 * 3600, 30},
      {1, 100 * 3600, 30},
      {100, 100 * 3600, 5},   // clamped below
      {120, 4 * 3600, 30},
      {45, 3600, 45},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(readingPace(c.pages, c.seconds), c.pace) << c.pages << " in " << c.seconds;
}

TEST(EstimateText, RoundsMinutesToFivesHalfHoursAndWholeHours) {
  struct Case {
    double hours;
    const char* text;
  };
  // The unit is chosen before rounding, so 0.99 h stays in minutes and reads "~60 min", while 1 h
  // reads "~1 h". Likewise 9.9 h is rounded by halves and still prints "~10 h" without a fraction.
  // The 5-minute floor shows at 0.01 h, which rounds to 0 minutes first.
  const Case cases[] = {
      {0.2, "~10 min"}, {0.01, "~5 min"}, {0, "~5 min"},   {2.3, "~2.5 h"}, {12.4, "~12 h"}, {1, "~1 h"},
      {0.5, "~30 min"}, {0.99, "~60 min"}, {9.9, "~10 h"}, {2.2, "~2 h"},  {10, "~10 h"},  {1.74, "~1.5 h"},
  };
  for (const auto& c : cases) EXPECT_EQ(estimateText(c.hours), c.text) << c.hours;
}

TEST(BookProgress, ClampsThePercentInsideTheBookAndGivesNothingWithoutBothNumbers) {
  struct Case {
    std::optional<double> current;
    std::optional<int64_t> total;
    // Both are empty where no progress is expected; a row that sets the page must set the percent
    // too, since both are dereferenced below.
    std::optional<int64_t> page, percent;
  };
  // The page is rounded before the percent is taken: 12.6 of 300 becomes page 13, and 13 / 300 is
  // 4.3, so 4.
  const Case cases[] = {
      {250, 250, 250, 100},
      {1, 500, 1, 1},
      {499, 500, 499, 99},
      {300, 250, 250, 100},  // past the end after the page count shrank
      {12.6, 300, 13, 4},
      {std::nullopt, 300, std::nullopt, std::nullopt},
      {12, std::nullopt, std::nullopt, std::nullopt},
      {0, 300, std::nullopt, std::nullopt},
      {5, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = bookProgress(c.current, c.total);
    // ASSERT rather than EXPECT: going on after a mismatch could dereference an empty optional in
    // the checks below.
    ASSERT_EQ(p.has_value(), c.page.has_value()) << c.current.value_or(-1) << " of " << c.total.value_or(-1);
    if (!p) continue;
    EXPECT_EQ(p->page, *c.page);
    EXPECT_EQ(p->percent, *c.percent);
  }
}

TEST(ReadingDates, WritesStartAndFinishAsLocalDays) {
  store::TimeZone berlin("Europe/Berlin");
  // The parse result is dereferenced unchecked, so the times in the table must be valid ISO text.
  auto at = [&](const char* iso) { return *store::parseIso(iso, berlin); };
  struct Case {
    const char* name;
    std::optional<int64_t> started, finished;
    const char* text;
  };
  // The day count comes from local dates, not elapsed hours. From 23:30 UTC on the 4th to 10:00
  // UTC on the 6th is under a day and a half, but it touches the 5th and 6th in Berlin and gives 2
  // days. The reversed pair works out at -5 + 1 and is raised to 1.
  const Case cases[] = {
      {"same day", at("2025-03-04T08:00:00Z"), at("2025-03-04T20:00:00Z"), "Mar 4 → Mar 4 · 1 day"},
      {"both ends counted", at("2025-03-04T12:00:00Z"), at("2025-03-09T09:00:00Z"), "Mar 4 → Mar 9 · 6 days"},
      // 23:30 UTC is already the next day in Berlin.
      {"local calendar days", at("2025-03-04T23:30:00Z"), at("2025-03-06T10:00:00Z"), "Mar 5 → Mar 6 · 2 days"},
      {"finished before it was started", at("2025-03-09T12:00:00Z"), at("2025-03-04T12:00:00Z"), "Mar 9 → Mar 4 · 1 day"},
      {"only finished", std::nullopt, at("2025-03-09T12:00:00Z"), "Finished Mar 9, 2025"},
      {"only started", at("2025-12-31T12:00:00Z"), std::nullopt, "Started Dec 31, 2025"},
      {"neither", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(datesText(c.started, c.finished, berlin), c.text) << c.name;
  // Only this text and the single-date ones carry the year; the range above leaves it out.
  EXPECT_EQ(longDateText(at("2025-03-04T12:00:00Z"), berlin), "Tue, Mar 4, 2025");
}

TEST(ReadingDates, CountsDaysSinceTheStartBetweenLocalMidnights) {
  store::TimeZone tokyo("Asia/Tokyo");
  auto at = [&](const char* iso) { return *store::parseIso(iso, tokyo); };
  struct Case {
    const char* started;
    const char* now;
    const char* text;
  };
  // The current time is part of each row, so the results do not depend on when the test runs. The
  // second row spans just two minutes, but midnight lies between them.
  const Case cases[] = {
      {"2027-01-10T12:00:00+09:00", "2027-01-10T23:59:00+09:00", "Started today"},
      {"2027-01-10T23:59:00+09:00", "2027-01-11T00:01:00+09:00", "Started yesterday"},
      {"2027-01-01T12:00:00+09:00", "2027-01-11T08:00:00+09:00", "Started 10 days ago"},
      {"2027-01-12T12:00:00+09:00", "2027-01-11T08:00:00+09:00", ""},  // a start ahead of today
  };
  for (const auto& c : cases) EXPECT_EQ(startedAgoText(at(c.started), at(c.now), tokyo), c.text) << c.started;

  // Across changes of offset, and on a day whose midnight the clocks skip (Santiago, 6 September 2026).
  const std::pair<const char*, Case> changing[] = {
      {"Europe/Berlin", {"2026-03-28T12:00:00+01:00", "2026-03-29T12:00:00+02:00", "Started yesterday"}},
      {"Europe/Berlin", {"2026-03-29T00:30:00+01:00", "2026-03-29T23:30:00+02:00", "Started today"}},
      {"Europe/Berlin", {"2026-03-20T23:30:00+01:00", "2026-04-02T00:30:00+02:00", "Started 13 days ago"}},
      {"Europe/Berlin", {"2026-10-24T23:30:00+02:00", "2026-10-25T23:30:00+01:00", "Started yesterday"}},
      {"America/Santiago", {"2026-09-05T23:00:00-04:00", "2026-09-06T01:30:00-03:00", "Started yesterday"}},
  };
  // Elapsed time alone would fail here. The 13-day Berlin row spans exactly 12 times 24 hours,
  // from 22:30 UTC to 22:30 UTC, and the Santiago row only 90 minutes. Each row builds its own
  // zone, as the offsets in its times belong to that place.
  for (const auto& [zone, c] : changing) {
    store::TimeZone tz(zone);
    EXPECT_EQ(startedAgoText(*store::parseIso(c.started, tz), *store::parseIso(c.now, tz), tz), c.text) << zone << " " << c.started;
  }
}

TEST(Greeting, FollowsTheLocalHourAndAddsTheFirstName) {
  struct Case {
    int hour;
    const char* name;
    const char* text;
  };
  // The hours come in pairs around each boundary: 4 and 5, 11 and 12, 17 and 18. A name of spaces
  // only counts as no name, so no trailing comma appears.
  const Case cases[] = {
      {0, "", "Reading late"},     {4, "Ana", "Reading late, Ana"}, {5, "", "Good morning"},
      {11, "", "Good morning"},    {12, " Ana ", "Good afternoon, Ana"}, {17, "", "Good afternoon"},
      {18, "", "Good evening"},    {23, "  ", "Good evening"},
  };
  for (const auto& c : cases) EXPECT_EQ(greetingText(c.hour, c.name), c.text) << c.hour;
}

TEST(Search, NormalisesAccentsApostrophesAndPunctuation) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  // Apostrophes and single quotes vanish without splitting a word, while the hyphen in
  // "Über-Leben" becomes a space. "日本" has no character in a–z or 0–9, so it normalises to
  // nothing, just like "!!".
  const Case cases[] = {
      {"O’Brien", "obrien"},     {"o'brien", "obrien"},          {"Café", "cafe"},
      {"!!", ""},                {"  The   Hobbit!  ", "the hobbit"}, {"Über-Leben: 2", "uber leben 2"},
      {"‘Quoted’", "quoted"},    {"ÅNGSTRÖM", "angstrom"},        {"日本", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseSearchText(c.text), c.normalised) << c.text;
}

TEST(Search, MatchesEveryWordAndRanksTitleHitsFirst) {
  // Each id equals the row's position, so the expected lists can be read as indexes into this
  // table.
  store::Rows books = {
      {{"id", "0"}, {"title", "The Art of Sleep"}, {"author", "Anna Dream"}, {"genre", "Health & Wellness"}},
      {{"id", "1"}, {"title", "Sleep"}, {"author", "Walker"}, {"genre", "Sleep"}},
      {{"id", "2"}, {"title", "Deep Sleep Art"}, {"author", "Bo"}, {"genre", "Sleep"}},
      {{"id", "3"}, {"title", "Night Moves"}, {"author", "Art Sleepwell"}, {"genre", "Fiction"}},
      {{"id", "4"}, {"title", "Café Stories"}, {"author", "Liam O’Brien"}, {"genre", "Fiction"}},
      {{"id", "5"}, {"title", "Quiet"}, {"author", "Sue"}, {"genre", "Art Sleep"}},
  };
  auto ids = [&](const std::string& query) {
    std::vector<std::string> out;
    for (size_t i : searchBooks(books, query, "en")) out.push_back(books[i]["id"]);
    return out;
  };
  using Ids = std::vector<std::string>;
  struct Case {
    const char* query;
    Ids ids;
  };
  // For "sleep", book 1 starts with the word (rank 0), 2 and 0 hold it in the title (rank 1,
  // "Deep" before "The"), 3 has it in the author "Art Sleepwell" (rank 3) and 5 only in the genre
  // (rank 4). Turned round to "sleep art", the phrase is in the title of 2, and 3 drops to rank 4,
  // where "Night Moves" still precedes "Quiet".
  const Case cases[] = {
      // 0 title starts with it · 1 title holds it · 2 title holds every word · 3 author holds it · 4 else
      {"sleep", {"1", "2", "0", "3", "5"}},
      {"art sleep", {"2", "0", "3", "5"}},  // no title holds the phrase; the author does
      {"sleep art", {"2", "0", "3", "5"}},
      {"o'brien", {"4"}},
      {"OBRIEN", {"4"}},
      {"cafe", {"4"}},
      {"fiction", {"4", "3"}},  // by title among equal ranks
      {"!!", {}},
      {"   ", {}},
      {"sleep zebra", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.query;
}

}  // namespace
}  // namespace tomelin::library
