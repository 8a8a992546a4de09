/*
 * Checks the statistics against a store opened in a temporary folder with the migrations applied,
 * and tests scales, milestones and heat levels as plain functions. The fixture helpers insert
 * rows, then snapshot, loadBookPace or loadRetainTime reads them back. Days are fixed dates or
 * counted back from kToday, so results do not depend on the clock.
 */
#include "core/progress/stats.h"

#include <gtest/gtest.h>

#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::progress {
namespace {

// Being a Thursday makes the current week four days long, Monday the 9th to the 12th, which the
// week and year expectations rely on.
const std::string kToday = "2026-03-12";  // a Thursday
const std::string kNow = "2026-03-12T12:00:00.000Z";

// The order of the members matters: each is built from the one before it, and destruction runs in
// reverse, so the store and its service are gone before the folder.
class StatsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
  // It keeps counting through a test, so repeated pagesOn calls never insert the same page of a
  // book twice.
  int64_t nextPage = 1;

  void pagesOn(const std::string& day, int64_t n, const std::string& book = "b") {
    for (int64_t i = 0; i < n; ++i)
      db.execute("INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ($1, $2, $3, $4, 'd')",
                 {book, nextPage++, day + "T10:00:00.000Z", day});
  }
  void secondsOn(const std::string& day, int64_t s, const std::string& book = "b") {
    db.execute("INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) VALUES ($1, $2, 'd', $3, $4)",
               {book, day, s, kNow});
  }
  void goalFrom(const std::string& day, double pages) { store::setGoal(db, pages, day, kNow); }
  std::string ago(int n) { return store::addDays(kToday, -n); }
  StatsSnapshot snapshot() { return loadSnapshot(db, kToday); }
  // The id doubles as title and file hash, which keeps them distinct between books. A missing
  // total or finish time is stored as null.
  void book(const std::string& id, std::optional<int64_t> total, const std::string& openedAt,
            std::optional<std::string> finishedAt = std::nullopt) {
    db.execute(
        "INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, total_pages, "
        "last_opened_at, finished_at, added_at, updated_at) VALUES ($1, $1, 'A', 'epub', 'f', $1, 1, 'p', $2, $3, $4, $5, $5)",
        {id, total ? store::Json(*total) : store::Json(nullptr), openedAt,
         finishedAt ? store::Json(*finishedAt) : store::Json(nullptr), kNow});
  }
};

TEST_F(StatsTest, WithoutAnyGoalThereIsNoStreakAndNoGoalOnTheChart) {
  pagesOn(ago(1), 20);
  pagesOn(kToday, 5);
  auto s = snapshot();
  EXPECT_EQ(s.goal, std::nullopt);
  EXPECT_EQ(s.pagesToday, 5);
  EXPECT_EQ(s.streak.current, 0);
  EXPECT_EQ(s.streak.longest, 0);
  EXPECT_FALSE(s.streak.todayMet);
  for (const auto& e : s.chart) {
    EXPECT_EQ(e.goal, std::nullopt);
    EXPECT_FALSE(e.met);
  }
}

// The goal log is looked up by day, so yesterday's 12 pages are still judged by 10 and not by
// today's 30.
TEST_F(StatsTest, ChangingTheGoalTodayLeavesYesterdayAsItWas) {
  goalFrom(ago(1), 10);
  pagesOn(ago(1), 12);
  goalFrom(kToday, 20);
  goalFrom(kToday, 30);  // a second change the same day overwrites the first
  pagesOn(kToday, 25);
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM goal_log")[0]["n"], 2);

  auto s = snapshot();
  EXPECT_EQ(s.goal, 30);
  // The chart ends with today, so the second entry from the end is yesterday.
  const DayEntry& yesterday = s.chart[s.chart.size() - 2];
  EXPECT_EQ(yesterday.goal, 10);
  EXPECT_TRUE(yesterday.met);
  EXPECT_FALSE(s.chart.back().met);
  // Today is not met yet: the run up to yesterday is the streak.
  EXPECT_EQ(s.streak.current, 1);
  EXPECT_FALSE(s.streak.todayMet);
}

// The seven days of 50 pages would form the longest run if they counted. The expected 2 is
// yesterday plus today, after the miss two days ago.
TEST_F(StatsTest, DaysBeforeTheFirstGoalNeverCount) {
  for (int d = 10; d >= 4; --d) pagesOn(ago(d), 50);
  goalFrom(ago(3), 10);
  pagesOn(ago(3), 10);
  pagesOn(ago(2), 3);  // breaks the run
  pagesOn(ago(1), 11);
  pagesOn(kToday, 10);
  auto s = snapshot();
  EXPECT_EQ(s.streak.current, 2);
  EXPECT_EQ(s.streak.longest, 2);
  EXPECT_TRUE(s.streak.todayMet);
  for (const auto& e : s.chart) {
    if (e.date < ago(3)) {
      EXPECT_FALSE(e.met) << e.date;
    }
  }
}

// The days between the two readings have no rows at all and must still break the run.
TEST_F(StatsTest, TheLongestRunIsKeptAfterItBreaks) {
  goalFrom(ago(20), 5);
  for (int d = 20; d >= 15; --d) pagesOn(ago(d), 5);  // six days met
  pagesOn(ago(1), 5);
  auto s = snapshot();
  EXPECT_EQ(s.streak.longest, 6);
  EXPECT_EQ(s.streak.current, 1);
}

// The 9 pages are spread over three days, because today counts in the divisor even without
// reading. Both averages agree since both windows start at the first page.
TEST_F(StatsTest, ANewReaderIsAveragedOverTheDaysSinceTheFirstPage) {
  pagesOn(ago(2), 3);
  pagesOn(ago(1), 6);
  auto s = snapshot();
  EXPECT_EQ(s.chart.size(), 7u);
  EXPECT_EQ(s.chart.front().date, ago(6));
  EXPECT_DOUBLE_EQ(s.averageLast7, 3.0);
  EXPECT_DOUBLE_EQ(s.averageLast30, 3.0);
}

TEST_F(StatsTest, TheChartShowsSevenToThirtyDays) {
  struct Case {
    std::optional<int> firstAgo;
    size_t days;
  };
  // The number of days is one more than firstAgo between 6 and 29, because both ends count;
  // outside that it is held at 7 or 30.
  for (const Case& c : {Case{std::nullopt, 30}, Case{40, 30}, Case{29, 30}, Case{12, 13}, Case{6, 7}, Case{0, 7}}) {
    // Clearing the table leaves each case with at most one reading day, the one that decides where
    // the chart starts.
    db.execute("DELETE FROM pages_read");
    if (c.firstAgo) pagesOn(ago(*c.firstAgo), 1);
    auto s = snapshot();
    EXPECT_EQ(s.chart.size(), c.days) << (c.firstAgo ? *c.firstAgo : -1);
    EXPECT_EQ(s.chart.back().date, kToday);
  }
}

// The page counts are powers of two, so each total shows exactly which days it holds: the week is
// 1 + 32 = 33, and the last seven days add Sunday's 2 to make 35.
TEST_F(StatsTest, PeriodsAddEveryDayInTheirRange) {
  pagesOn("2026-03-09", 1);   // Monday of this week
  pagesOn("2026-03-08", 2);   // Sunday before
  pagesOn("2026-03-01", 4);   // first of the month
  pagesOn("2026-02-28", 8);   // last month, within 30 days
  pagesOn("2025-01-01", 16);  // long ago
  pagesOn(kToday, 32);
  secondsOn(kToday, 120);
  // A different book shows that seconds are added over all books: 120 + 60 = 180 for the last
  // seven days.
  secondsOn("2026-03-08", 60, "other");
  auto s = snapshot();
  EXPECT_EQ(s.totals.today, 32);
  EXPECT_EQ(s.totals.week, 33);
  EXPECT_EQ(s.totals.month, 39);
  EXPECT_EQ(s.totals.last7, 35);
  EXPECT_EQ(s.totals.last30, 47);
  EXPECT_EQ(s.totals.allTime, 63);
  EXPECT_EQ(s.seconds.today, 120);
  EXPECT_EQ(s.seconds.week, 120);
  EXPECT_EQ(s.seconds.last7, 180);
}

// The week starts on 2026-03-09, and 364 days earlier is 2025-03-10. The 4 is Monday to Thursday
// of the current week.
TEST_F(StatsTest, TheYearIsFiftyTwoWeeksFromAMondayPlusThisWeek) {
  auto s = snapshot();
  EXPECT_EQ(s.year.front().date, "2025-03-10");
  EXPECT_EQ(s.year.back().date, kToday);
  EXPECT_EQ(s.year.size(), 52u * 7 + 4);
}

// Two devices add up to 1500 + 300 = 1800, and the 999 seconds of another kind appear nowhere. The
// row from 20 days ago reaches the overall total but lies outside the 14 listed days.
TEST_F(StatsTest, FocusTimeOnlyCountsFocusAndBreaks) {
  db.execute("INSERT INTO focus_time (local_date, device_id, kind, seconds, updated_at) VALUES "
             "($1, 'a', 'hyper', 1500, $2), ($1, 'b', 'hyper', 300, $2), ($1, 'a', 'scatter', 600, $2), "
             "($1, 'a', 'other', 999, $2), ($3, 'a', 'hyper', 100, $2)",
             {kToday, kNow, ago(20)});
  auto s = snapshot();
  EXPECT_EQ(s.hyper.today, 1800);
  EXPECT_EQ(s.hyper.allTime, 1900);
  EXPECT_EQ(s.scatter.today, 600);
  ASSERT_EQ(s.focusDays.size(), 14u);
  EXPECT_EQ(s.focusDays.front().date, ago(13));
  EXPECT_EQ(s.focusDays.back().hyper, 1800);
}

TEST_F(StatsTest, FinishedBooksLeaveOutDeletedOnes) {
  book("a", 100, kNow, kNow);
  book("b", 100, kNow, kNow);
  db.execute("UPDATE books SET deleted_at = $1 WHERE id = 'b'", {kNow});
  EXPECT_EQ(snapshot().finishedBooks, 1);
}

TEST(NiceScale, RoundsUpToOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double value, max, step;
    size_t ticks;
  };
  // For 7 the rough step 1.75 becomes 2, so the axis ends at 8. For 10001 it is 2500.25, which
  // becomes 5000 and ends at 15000. A value of 0 is treated as 1.
  for (const Case& c : {Case{0, 1, 1, 2}, Case{3, 3, 1, 4}, Case{7, 8, 2, 5}, Case{12.6, 15, 5, 4}, Case{40, 40, 10, 5},
                        Case{100, 100, 50, 3}, Case{10001, 15000, 5000, 4}}) {
    auto s = niceScale(c.value);
    EXPECT_DOUBLE_EQ(s.max, c.max) << c.value;
    EXPECT_DOUBLE_EQ(s.step, c.step) << c.value;
    EXPECT_EQ(s.ticks.size(), c.ticks) << c.value;
    EXPECT_DOUBLE_EQ(s.ticks.back(), c.max) << c.value;
  }
}

// For a goal of 30 the thresholds are 8, 15, 23, 30 and 60 pages. Starting at 8 reports nothing,
// because that threshold was reached before the batch.
TEST(GoalMilestones, OnlyThresholdsCrossedByTheBatch) {
  EXPECT_EQ(goalMilestones(6, 16, 30), (std::vector<int>{25, 50}));
  EXPECT_EQ(goalMilestones(29, 61, 30), (std::vector<int>{100, 200}));
  EXPECT_EQ(goalMilestones(7, 8, 30), (std::vector<int>{25}));  // ceil(7.5) = 8
  EXPECT_EQ(goalMilestones(8, 8, 30), std::vector<int>{});
  EXPECT_EQ(goalMilestones(0, 100, std::nullopt), std::vector<int>{});
  EXPECT_EQ(goalMilestones(0, 100, 0), std::vector<int>{});
}

TEST(HeatLevel, ByGoalOrByTheMedianDay) {
  EXPECT_EQ(heatLevel(0, 10, 5), 0);
  EXPECT_EQ(heatLevel(15, 10, 5), 4);
  EXPECT_EQ(heatLevel(10, 10, 5), 3);
  EXPECT_EQ(heatLevel(4, 10, 5), 1);
  EXPECT_EQ(heatLevel(5, 10, 5), 2);
  EXPECT_EQ(heatLevel(2, std::nullopt, 5), 1);
  EXPECT_EQ(heatLevel(3, std::nullopt, 5), 2);
  EXPECT_EQ(heatLevel(5, std::nullopt, 5), 3);
  EXPECT_EQ(heatLevel(8, std::nullopt, 5), 4);
  // The dates are mere labels here, as the median looks only at pages. The day with 0 is left out,
  // so the middle of 1, 4 and 9 is 4.
  std::vector<DayEntry> days = {{"a", 0, {}, false}, {"b", 9, {}, false}, {"c", 1, {}, false}, {"d", 4, {}, false}};
  EXPECT_DOUBLE_EQ(readingDayMedian(days), 4);
  EXPECT_DOUBLE_EQ(readingDayMedian({}), 1);
}

TEST_F(StatsTest, BookPaceEstimatesAFinishOnlyAfterFiftyPagesAndRecentReading) {
  // The opening times fall from book to book, which fixes the order of the list. This book stops
  // one page short of kFinishEstimateMinPages, and without any reading time it has no hourly rate.
  book("recent49", 200, "2026-03-12T09:00:00.000Z");
  pagesOn(ago(1), 49, "recent49");
  book("recent50", 200, "2026-03-12T08:00:00.000Z");
  pagesOn(ago(1), 50, "recent50");
  secondsOn(ago(1), 1800, "recent50");
  // Its pages meet the minimum but lie outside the 14-day window, so the pace is 0 and no finish
  // can be estimated.
  book("stale50", 100, "2026-03-12T07:00:00.000Z");
  pagesOn(ago(20), 50, "stale50");
  book("finished", 100, "2026-03-12T11:00:00.000Z", kNow);
  book("never-opened", 100, "");
  // The helper takes the opening time as text, so the null that the query filters on has to be set
  // afterwards.
  db.execute("UPDATE books SET last_opened_at = NULL WHERE id = 'never-opened'");

  auto list = loadBookPace(db, kToday);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].bookId, "recent49");
  EXPECT_EQ(list[0].estimatedFinish, std::nullopt);
  EXPECT_EQ(list[0].pagesPerHour, std::nullopt);

  EXPECT_EQ(list[1].bookId, "recent50");
  EXPECT_DOUBLE_EQ(list[1].recentPace, 25.0);  // 50 pages over the 2 days since its first page
  EXPECT_EQ(list[1].pagesLeft, 150);
  // 150 pages left at 25 a day take 6 days.
  EXPECT_EQ(list[1].estimatedFinish, store::addDays(kToday, 6));
  EXPECT_DOUBLE_EQ(*list[1].pagesPerHour, 100.0);
  EXPECT_EQ(list[1].percent, 25);

  EXPECT_EQ(list[2].bookId, "stale50");
  EXPECT_DOUBLE_EQ(list[2].recentPace, 0.0);
  EXPECT_EQ(list[2].estimatedFinish, std::nullopt);
}

TEST_F(StatsTest, BookPaceKeepsTheEightLatestBooks) {
  // The day wraps after nine books, so book0 and book9 are both opened on March 1 and are the two
  // cut by the limit. book8 has the latest day and comes first.
  for (int i = 0; i < 10; ++i) book("book" + std::to_string(i), std::nullopt, "2026-03-0" + std::to_string(i % 9 + 1) + "T00:00:0" + std::to_string(i) + ".000Z");
  auto list = loadBookPace(db, kToday);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0].bookId, "book8");
  EXPECT_EQ(list[0].pagesLeft, std::nullopt);
  EXPECT_EQ(list[0].percent, std::nullopt);
}

TEST_F(StatsTest, DaroruVuvTimeUsesAStartingGuessUntilFiveQuizzesAreTimed) {
  // The entry under "bad" is not a day, so its 9 quizzes are not copied. Of the total of 6, today
  // takes 2 and the other 4 become undated.
  store::putSetting(db, "game_activity",
                    R"({"quizzes": 6, "byDay": {")" + kToday + R"(": {"quizzes": 2}, "bad": {"quizzes": 9}}})", kNow);
  recordRetainTime(db, "dev-a", kToday, 100.4, kNow);
  recordRetainTime(db, "dev-b", ago(40), 5000, kNow);  // capped at 1200
  recordRetainTime(db, "dev-b", kToday, 0, kNow);      // not recorded

  auto t = loadRetainTime(db, kToday, kNow);
  // Only two quizzes are timed so far, because the one of 0 seconds is not counted, so the
  // starting value of 180 applies.
  EXPECT_FALSE(t.ownAverage);
  EXPECT_EQ(t.perQuiz, 180);
  EXPECT_EQ(t.estimatedQuizzes, 6);  // two on today, four undated
  EXPECT_EQ(t.estimatedSeconds, 6 * 180);
  EXPECT_EQ(t.today, 100 + 2 * 180);
  EXPECT_EQ(t.allTime, 100 + 1200 + 6 * 180);
  EXPECT_EQ(store::getJsonSetting(db, "retain_backfill"),
            store::Json::parse(R"({"byDay": {")" + kToday + R"(": 2}, "undated": 4})"));

  // The back-fill is written once; later quizzes do not change it.
  store::putSetting(db, "game_activity", R"({"quizzes": 50})", kNow);
  // These bring the timed quizzes to five, just enough for the measured average to take over.
  for (int i = 0; i < 3; ++i) recordRetainTime(db, "dev-a", kToday, 200, kNow);
  t = loadRetainTime(db, kToday, kNow);
  EXPECT_TRUE(t.ownAverage);
  EXPECT_EQ(t.perQuiz, 380);  // (700 + 1200) / 5
  EXPECT_EQ(t.estimatedQuizzes, 6);
}

TEST_F(StatsTest, AnUnreadableQuizTimeRecordCountsAsEmpty) {
  store::putSetting(db, "retain_time:x", "{not json", kNow);
  // Recording over the unreadable value starts a fresh record, so only these 30 seconds are found.
  // Without a game_activity setting there is nothing to estimate.
  recordRetainTime(db, "x", kToday, 30, kNow);
  auto t = loadRetainTime(db, kToday, kNow);
  EXPECT_EQ(t.today, 30);
  EXPECT_EQ(t.estimatedQuizzes, 0);
}

}  // namespace
}  // namespace tomelin::progress
