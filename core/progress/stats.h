// Goals and statistics: the StatsSnapshot for today (streaks, period totals, averages, the day chart, the
// year, focus time), the axis scale of the charts, goal milestones, heat-map levels, the per-book pace
// list and Daroru Vuv time. Every number the progress screens show is computed here, on local days.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/queries.h"
#include "core/store/store.h"

namespace tomelin::progress {

struct DayEntry {
  std::string date;
  int64_t pages = 0;
  std::optional<int64_t> goal;
  bool met = false;
};

struct PeriodTotals {
  int64_t today = 0, week = 0, month = 0, last7 = 0, last30 = 0, allTime = 0;
};

struct Streak {
  int64_t current = 0, longest = 0;
  bool todayMet = false;
};

struct FocusTotals {
  int64_t today = 0, week = 0, month = 0, allTime = 0;
};

struct FocusDay {
  std::string date;
  int64_t hyper = 0, scatter = 0;
};

struct StatsSnapshot {
  std::string today;
  std::optional<int64_t> goal;
  int64_t pagesToday = 0;
  Streak streak;
  PeriodTotals totals;
  PeriodTotals seconds;
  double averageLast7 = 0, averageLast30 = 0;
  std::vector<DayEntry> chart;
  std::vector<DayEntry> year;
  int64_t finishedBooks = 0;
  FocusTotals hyper, scatter;
  std::vector<FocusDay> focusDays;
};

// What the snapshot is computed from: the four grouped reads and the one count.
struct StatsRows {
  std::map<std::string, int64_t> pagesPerDay;
  std::vector<store::GoalEntry> goals;  // ascending by effective date
  std::map<std::string, int64_t> secondsPerDay;
  int64_t finishedBooks = 0;
  std::map<std::string, int64_t> hyperPerDay, scatterPerDay;
};

StatsRows loadStatsRows(store::StoreHandle& db);
StatsSnapshot computeSnapshot(const StatsRows& rows, const std::string& today);
StatsSnapshot loadSnapshot(store::StoreHandle& db, const std::string& today);
// Field names as the screens use them; each `year` entry also carries its heat-map `level`, and the
// axes of the two charts come along as `chartScale` (pages) and `focusScale` (minutes).
nlohmann::json snapshotToJson(const StatsSnapshot& snapshot);

std::optional<int64_t> goalForDay(const std::vector<store::GoalEntry>& goals, const std::string& day);
Streak computeStreak(const std::vector<store::GoalEntry>& goals, const std::map<std::string, int64_t>& pagesPerDay,
                     const std::string& today);

// An axis from 0 to `max` in `steps` or fewer steps of 1, 2 or 5 times a power of ten (at least 1).
struct NiceScale {
  double max = 1, step = 1;
  std::vector<double> ticks;
};
NiceScale niceScale(double value, int steps = 4);

// The goal percentages (25, 50, 75, 100, 200) whose page thresholds a batch of new pages crossed.
std::vector<int> goalMilestones(int64_t before, int64_t after, std::optional<int64_t> goal);

// The median of the page counts of the days with reading (1 when there are none), and a day's level 0..4.
double readingDayMedian(const std::vector<DayEntry>& days);
int heatLevel(int64_t pages, std::optional<int64_t> goal, double median);

struct BookPace {
  std::string bookId, title, author;
  std::optional<int64_t> totalPages;
  int64_t pagesRead = 0, seconds = 0;
  std::optional<double> pagesPerHour;
  std::optional<int64_t> pagesLeft;
  std::optional<int64_t> percent;
  double recentPace = 0;  // pages a day over the last two weeks (since the first reading day if later)
  std::optional<std::string> estimatedFinish;
};
constexpr int64_t kFinishEstimateMinPages = 50;

// Unfinished books the reader opened, newest first: one read of the books, then grouped reads of their pages
// and seconds.
std::vector<BookPace> loadBookPace(store::StoreHandle& db, const std::string& today, int64_t limit = 8);
nlohmann::json bookPaceToJson(const std::vector<BookPace>& list);

struct RetainTime {
  int64_t today = 0, week = 0, month = 0, allTime = 0;
  int64_t perQuiz = 180;
  int64_t estimatedQuizzes = 0, estimatedSeconds = 0;
  bool ownAverage = false;
};

// Writes `retain_backfill` once from the quiz record when needed (a failure there is ignored), then adds
// up the timed seconds of every device and the estimated time of earlier quizzes.
RetainTime loadRetainTime(store::StoreHandle& db, const std::string& today, const std::string& now);
// Adds one quiz's time (rounded, at most 1200 s; nothing for 0 or less) under this device's key.
void recordRetainTime(store::StoreHandle& db, const std::string& deviceId, const std::string& today, double seconds,
                      const std::string& now);
nlohmann::json retainTimeToJson(const RetainTime& time);

}  // namespace tomelin::progress
