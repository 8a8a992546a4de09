/*
 * Turns rows from the store into reading statistics and then into JSON, with local days held as
 * YYYY-MM-DD text. loadStatsRows runs the queries and computeSnapshot works only on its result, so
 * loadSnapshot is the two chained; snapshotToJson adds heat levels and chart axes last. Ordered
 * day maps are shared throughout, and their text order must equal date order for range sums and
 * goal lookups to work. Book pace and quiz time have their own loaders but use the same day
 * helpers. Loading quiz time can also write, since it stores the back-fill setting before reading.
 */
#include "core/progress/stats.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/store/days.h"
#include "core/store/settings.h"

namespace tomelin::progress {

using Json = nlohmann::json;
using DayMap = std::map<std::string, int64_t>;

namespace {

// Rows synced from elsewhere may carry anything in a date column; only YYYY-MM-DD days take part.
bool isDay(const std::string& s) {
  // The length is tested first so that the fixed indexes here and below stay in range. Only the
  // shape is checked, not whether the month or day exists.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  // The cast matters because isdigit is undefined for negative char values, which non-ASCII bytes
  // can be.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The query must name its day column d and its number n. Rows with a non-text day or a null sum
// are skipped, and rows that share a day are added together.
DayMap groupedByDay(store::StoreHandle& db, const std::string& sql, const store::Params& params = {}) {
  DayMap days;
  for (const auto& row : db.select(sql, params)) {
    if (!row["d"].is_string()) continue;
    std::string day = row["d"];
    if (isDay(day) && row["n"].is_number()) days[day] += row["n"].get<int64_t>();
  }
  return days;
}

// Sum of the values of every day from a to b, both included.
int64_t sumRange(const DayMap& days, const std::string& a, const std::string& b) {
  int64_t sum = 0;
  // The search lands on the first stored day at or after a, so days without a row cost nothing. If
  // a is later than b the loop ends at once and the sum is 0.
  for (auto it = days.lower_bound(a); it != days.end() && it->first <= b; ++it) sum += it->second;
  return sum;
}

int64_t sumAll(const DayMap& days) {
  int64_t sum = 0;
  for (const auto& [day, n] : days) sum += n;
  return sum;
}

int64_t valueOn(const DayMap& days, const std::string& day) {
  auto it = days.find(day);
  return it == days.end() ? 0 : it->second;
}

// The map is walked in date order, so the first positive count is the earliest reading day; days
// stored with 0 are passed over.
std::optional<std::string> firstReadingDay(const DayMap& days) {
  for (const auto& [day, n] : days)
    if (n > 0) return day;
  return std::nullopt;
}

// Divides by calendar days, including those without reading, but starts no earlier than the first
// reading day. With 3 pages two days ago, 6 yesterday and none today, the result is 9 / 3 = 3.
// Leaving early when the first day lies after today keeps the divisor at 1 or more for a positive
// n.
double averageOver(const DayMap& pages, const std::string& today, int64_t n) {
  auto first = firstReadingDay(pages);
  if (!first || *first > today) return 0;
  std::string start = std::max(store::addDays(today, -(n - 1)), *first);
  int64_t days = store::daysBetween(start, today) + 1;
  return static_cast<double>(sumRange(pages, start, today)) / static_cast<double>(days);
}

// A goal of 0 is never met; without that test every day would reach it, even one without pages.
bool metOn(std::optional<int64_t> goal, int64_t pages) { return goal && *goal > 0 && pages >= *goal; }

std::vector<DayEntry> dayEntries(const DayMap& pages, const std::vector<store::GoalEntry>& goals,
                                 const std::string& from, const std::string& to) {
  std::vector<DayEntry> out;
  for (const std::string& day : store::dayRange(from, to)) {
    DayEntry e{day, valueOn(pages, day), goalForDay(goals, day), false};
    e.met = metOn(e.goal, e.pages);
    out.push_back(std::move(e));
  }
  return out;
}

// Both ends of a range count, so seven days reach back 6 and thirty reach back 29. allTime has no
// upper bound: a day dated after today adds to it but to none of the other totals.
PeriodTotals periods(const DayMap& days, const std::string& today) {
  PeriodTotals p;
  p.today = valueOn(days, today);
  p.week = sumRange(days, store::weekStart(today), today);
  p.month = sumRange(days, store::monthStart(today), today);
  p.last7 = sumRange(days, store::addDays(today, -6), today);
  p.last30 = sumRange(days, store::addDays(today, -29), today);
  p.allTime = sumAll(days);
  return p;
}

FocusTotals focusTotals(const DayMap& days, const std::string& today) {
  PeriodTotals p = periods(days, today);
  return {p.today, p.week, p.month, p.allTime};
}

// A missing value becomes an explicit null, so the key is present in the output either way.
Json optionalJson(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json entriesJson(const std::vector<DayEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) out.push_back({{"date", e.date}, {"pages", e.pages}, {"goal", optionalJson(e.goal)}, {"met", e.met}});
  return out;
}

Json periodsJson(const PeriodTotals& p) {
  return {{"today", p.today}, {"week", p.week}, {"month", p.month}, {"last7", p.last7}, {"last30", p.last30}, {"allTime", p.allTime}};
}

Json focusJson(const FocusTotals& f) {
  return {{"today", f.today}, {"week", f.week}, {"month", f.month}, {"allTime", f.allTime}};
}

// A finite, non-negative number, floored; anything else is 0.
int64_t countOf(const Json& v) {
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  // Finiteness is tested before the cast because converting NaN or infinity to an integer is
  // undefined. A value of 2.7 gives 2, and 0.5 gives 0.
  return std::isfinite(d) && d > 0 ? static_cast<int64_t>(std::floor(d)) : 0;
}

}  // namespace

// ---- snapshot ----

StatsRows loadStatsRows(store::StoreHandle& db) {
  StatsRows rows;
  rows.pagesPerDay = groupedByDay(db, "SELECT local_date AS d, COUNT(*) AS n FROM pages_read GROUP BY local_date");
  // Entries with a malformed date are dropped here because goalForDay compares these dates as text
  // and computeStreak converts the first one to a day number.
  for (const auto& g : store::goalLog(db))
    if (isDay(g.effectiveDate)) rows.goals.push_back(g);
  rows.secondsPerDay = groupedByDay(db, "SELECT local_date AS d, SUM(seconds) AS n FROM reading_time GROUP BY local_date");
  rows.finishedBooks = store::finishedCount(db);
  // The query admits two kinds only, which is why the choice of map below can treat whatever is
  // not hyper as scatter.
  for (const auto& row : db.select("SELECT local_date AS d, kind, SUM(seconds) AS n FROM focus_time "
                                   "WHERE kind IN ('hyper', 'scatter') GROUP BY local_date, kind")) {
    if (!row["d"].is_string() || !isDay(row["d"]) || !row["n"].is_number()) continue;
    (row["kind"] == "hyper" ? rows.hyperPerDay : rows.scatterPerDay)[row["d"]] += row["n"].get<int64_t>();
  }
  return rows;
}

// Finds the first goal that starts after the day and steps back one, so the list must ascend by
// date. With 10 from March 11 and 30 from March 12, March 11 gives 10, March 12 gives 30 and March
// 10 gives none.
std::optional<int64_t> goalForDay(const std::vector<store::GoalEntry>& goals, const std::string& day) {
  auto it = std::upper_bound(goals.begin(), goals.end(), day,
                             [](const std::string& d, const store::GoalEntry& g) { return d < g.effectiveDate; });
  if (it == goals.begin()) return std::nullopt;
  return std::prev(it)->pages;
}

// Walks every calendar day from the first goal up to yesterday, so a day without a row counts as
// missed and resets the run. Today is judged separately afterwards because it is still open.
Streak computeStreak(const std::vector<store::GoalEntry>& goals, const DayMap& pagesPerDay, const std::string& today) {
  Streak s;
  if (goals.empty()) return s;
  // Each day is judged by the goal in force on it, so a raised goal never rewrites earlier days.
  int64_t run = 0, best = 0;
  // Index of the next goal not yet in force. Goals and days both ascend, so it only moves forward
  // and no search is needed for each day.
  size_t g = 0;
  std::optional<int64_t> goal;
  // Days are counted as whole numbers since the epoch, and the 1 taken off makes yesterday the
  // last one. If the first goal starts today, the loop does not run.
  int64_t last = store::dayToUtcMs(today) / store::kDayMs - 1;
  for (int64_t n = store::dayToUtcMs(goals.front().effectiveDate) / store::kDayMs; n <= last; ++n) {
    std::string day = store::utcMsToDay(n * store::kDayMs);
    while (g < goals.size() && goals[g].effectiveDate <= day) goal = goals[g++].pages;
    if (metOn(goal, valueOn(pagesPerDay, day))) {
      best = std::max(best, ++run);
    } else {
      run = 0;
    }
  }
  s.todayMet = metOn(goalForDay(goals, today), valueOn(pagesPerDay, today));
  // A day not met yet never breaks the streak; it only does not add to it.
  s.current = run + (s.todayMet ? 1 : 0);
  // best covers runs up to yesterday only. If the longest run was 5 and is still going, meeting
  // the goal today makes both current and longest 6.
  s.longest = std::max(best, s.current);
  return s;
}

// Uses neither the database nor the clock: the same rows and the same today give the same
// snapshot.
StatsSnapshot computeSnapshot(const StatsRows& rows, const std::string& today) {
  StatsSnapshot s;
  s.today = today;
  s.goal = goalForDay(rows.goals, today);
  s.pagesToday = valueOn(rows.pagesPerDay, today);
  s.streak = computeStreak(rows.goals, rows.pagesPerDay, today);
  s.totals = periods(rows.pagesPerDay, today);
  s.seconds = periods(rows.secondsPerDay, today);
  s.averageLast7 = averageOver(rows.pagesPerDay, today, 7);
  s.averageLast30 = averageOver(rows.pagesPerDay, today, 30);

  // The chart shows 7 to 30 days: a new reader sees the days since the first page, at least a week.
  std::string s30 = store::addDays(today, -29), s7 = store::addDays(today, -6);
  auto first = firstReadingDay(rows.pagesPerDay);
  // A first page 40 days ago gives 30 entries, one 12 days ago gives 13, and one today gives 7.
  // With no reading at all the full 30 days are shown.
  std::string chartStart = !first || *first <= s30 ? s30 : *first < s7 ? *first : s7;
  s.chart = dayEntries(rows.pagesPerDay, rows.goals, chartStart, today);
  // Going back 364 days is exactly 52 weeks, so the list starts on the same weekday as weekStart
  // and holds whole weeks followed by the current, possibly partial, one.
  s.year = dayEntries(rows.pagesPerDay, rows.goals, store::addDays(store::weekStart(today), -364), today);

  s.finishedBooks = rows.finishedBooks;
  s.hyper = focusTotals(rows.hyperPerDay, today);
  s.scatter = focusTotals(rows.scatterPerDay, today);
  for (const std::string& day : store::dayRange(store::addDays(today, -13), today))
    s.focusDays.push_back({day, valueOn(rows.hyperPerDay, day), valueOn(rows.scatterPerDay, day)});
  return s;
}

StatsSnapshot loadSnapshot(store::StoreHandle& db, const std::string& today) {
  return computeSnapshot(loadStatsRows(db), today);
}

Json snapshotToJson(const StatsSnapshot& s) {
  Json year = entriesJson(s.year);
  // One median over the whole year is used for every entry, but heatLevel needs it only on days
  // without a goal. The loop relies on entriesJson keeping one object per entry in the same order.
  double median = readingDayMedian(s.year);
  for (size_t i = 0; i < s.year.size(); ++i) year[i]["level"] = heatLevel(s.year[i].pages, s.year[i].goal, median);
  Json days = Json::array();
  for (const auto& d : s.focusDays) days.push_back({{"date", d.date}, {"hyper", d.hyper}, {"scatter", d.scatter}});
  // The charts' axes: pages (and goals) per day, and focus minutes per day.
  double chartTop = 1, focusTop = 0;
  for (const auto& e : s.chart) chartTop = std::max({chartTop, static_cast<double>(e.pages), e.goal ? static_cast<double>(*e.goal) : 0.0});
  // Seconds are divided by 60.0 rather than 60 to keep fractions: 90 seconds is 1.5 minutes.
  for (const auto& d : s.focusDays) focusTop = std::max({focusTop, d.hyper / 60.0, d.scatter / 60.0});
  auto scaleJson = [](const NiceScale& n) { return Json{{"max", n.max}, {"step", n.step}, {"ticks", n.ticks}}; };
  return {
      {"today", s.today},
      {"goal", optionalJson(s.goal)},
      {"pagesToday", s.pagesToday},
      {"streak", {{"current", s.streak.current}, {"longest", s.streak.longest}, {"todayMet", s.streak.todayMet}}},
      {"totals", periodsJson(s.totals)},
      {"seconds", periodsJson(s.seconds)},
      {"averages", {{"last7", s.averageLast7}, {"last30", s.averageLast30}}},
      {"chart", entriesJson(s.chart)},
      {"year", year},
      {"finishedBooks", s.finishedBooks},
      {"focus", {{"hyper", focusJson(s.hyper)}, {"scatter", focusJson(s.scatter)}, {"days", days}}},
      {"chartScale", scaleJson(niceScale(chartTop))},
      {"focusScale", scaleJson(niceScale(focusTop))},
  };
}

// ---- scales, milestones, levels ----

NiceScale niceScale(double value, int steps) {
  // Values below 1 and non-finite ones become 1, so the logarithm gets a positive number as long
  // as steps is positive.
  double n = std::max(1.0, std::isfinite(value) ? value : 1.0);
  double rough = n / steps;
  // p is the power of ten at or below the rough step, leaving f from 1 up to 10 to be rounded up.
  // For 12.6 in 4 steps, rough is 3.15, p is 1 and the factor is 5, giving ticks 0, 5, 10 and 15.
  double p = std::pow(10.0, std::floor(std::log10(rough)));
  double f = rough / p;
  double factor = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
  NiceScale scale;
  scale.step = std::max(1.0, p * factor);
  // The small tolerance keeps rounding error from adding a whole extra step when n is already a
  // multiple of the step.
  scale.max = std::ceil(n / scale.step - 1e-9) * scale.step;
  for (int i = 0; i * scale.step <= scale.max + 1e-9; ++i) scale.ticks.push_back(i * scale.step);
  return scale;
}

// A threshold equal to before counts as already crossed and one equal to after as crossed now.
// Batches that continue from each other's end therefore report a percentage once.
std::vector<int> goalMilestones(int64_t before, int64_t after, std::optional<int64_t> goal) {
  std::vector<int> crossed;
  if (!goal || *goal <= 0 || after <= before) return crossed;
  for (int m : {25, 50, 75, 100, 200}) {
    // Adding 99 rounds the integer division up: a goal of 30 at 25 percent gives 849 / 100 = 8
    // pages.
    int64_t threshold = (*goal * m + 99) / 100;  // ceil(goal × m / 100)
    if (before < threshold && threshold <= after) crossed.push_back(m);
  }
  return crossed;
}

// Days without reading are left out. For an even count the upper middle value is taken, so 1 and 4
// give 4. The result is at least 1, which lets heatLevel divide by it.
double readingDayMedian(const std::vector<DayEntry>& days) {
  std::vector<int64_t> counts;
  for (const auto& d : days)
    if (d.pages > 0) counts.push_back(d.pages);
  if (counts.empty()) return 1;
  std::sort(counts.begin(), counts.end());
  return static_cast<double>(counts[counts.size() / 2]);
}

int heatLevel(int64_t pages, std::optional<int64_t> goal, double median) {
  if (pages <= 0) return 0;
  if (goal) {
    // For a goal of 10, 4 pages give level 1, 5 give 2, 10 give 3 and 15 give 4. A goal of 0 is
    // never met, so reading on such a day gives level 2.
    if (metOn(goal, pages)) return pages >= 1.5 * static_cast<double>(*goal) ? 4 : 3;
    return pages < static_cast<double>(*goal) / 2 ? 1 : 2;
  }
  // Needs a median above 0. With a median of 5, page counts of 2, 3, 5 and 8 give levels 1, 2, 3
  // and 4.
  double ratio = static_cast<double>(pages) / median;
  return ratio < 0.5 ? 1 : ratio < 1 ? 2 : ratio < 1.5 ? 3 : 4;
}

// ---- book pace ----

std::vector<BookPace> loadBookPace(store::StoreHandle& db, const std::string& today, int64_t limit) {
  std::vector<BookPace> list;
  // A negative limit is raised to 0, which yields an empty list.
  store::Rows books = db.select(
      "SELECT id, title, author, total_pages FROM books WHERE deleted_at IS NULL AND finished_at IS NULL "
      "AND last_opened_at IS NOT NULL ORDER BY last_opened_at DESC LIMIT $1",
      {std::max<int64_t>(0, limit)});
  // Without this return the IN lists below would be built with no placeholders.
  if (books.empty()) return list;

  store::Params ids;
  std::string placeholders;
  for (const auto& b : books) {
    ids.push_back(b["id"]);
    // The id is pushed first, so its number is the new size: two books give "$1, $2". Both later
    // queries reuse this text with the same ids.
    placeholders += (placeholders.empty() ? "$" : ", $") + std::to_string(ids.size());
  }
  // One grouped read gives each book's pages per day; its page count is the sum of them.
  std::map<std::string, DayMap> pagesByBook;
  std::map<std::string, int64_t> pagesTotal;
  for (const auto& row : db.select("SELECT book_id, local_date AS d, COUNT(*) AS n FROM pages_read WHERE book_id IN (" +
                                       placeholders + ") GROUP BY book_id, local_date",
                                   ids)) {
    int64_t n = row["n"].get<int64_t>();
    // The total is raised before the day check, so pages with a malformed date still count as read
    // but take no part in the pace.
    pagesTotal[row["book_id"]] += n;
    if (row["d"].is_string() && isDay(row["d"])) pagesByBook[row["book_id"]][row["d"]] += n;
  }
  std::map<std::string, int64_t> secondsByBook;
  for (const auto& row : db.select("SELECT book_id, SUM(seconds) AS n FROM reading_time WHERE book_id IN (" +
                                       placeholders + ") GROUP BY book_id",
                                   ids))
    secondsByBook[row["book_id"]] = row["n"].is_number() ? row["n"].get<int64_t>() : 0;

  for (const auto& b : books) {
    BookPace pace;
    pace.bookId = b["id"];
    pace.title = b["title"].is_string() ? b["title"].get<std::string>() : "";
    pace.author = b["author"].is_string() ? b["author"].get<std::string>() : "";
    // A missing or zero page count leaves totalPages empty, and with it pagesLeft, percent and
    // estimatedFinish.
    if (b["total_pages"].is_number() && b["total_pages"].get<int64_t>() > 0) pace.totalPages = b["total_pages"].get<int64_t>();
    pace.pagesRead = pagesTotal.count(pace.bookId) ? pagesTotal[pace.bookId] : 0;
    pace.seconds = secondsByBook.count(pace.bookId) ? secondsByBook[pace.bookId] : 0;
    // Under 300 seconds no hourly rate is given. At 50 pages in 1800 seconds the rate is 100.
    if (pace.seconds >= 300 && pace.pagesRead > 0)
      pace.pagesPerHour = static_cast<double>(pace.pagesRead) / static_cast<double>(pace.seconds) * 3600.0;
    if (pace.totalPages) {
      // More pages may be recorded than the book claims to have, so the remainder stops at 0 and
      // the percentage at 100. Rounding means 399 of 400 pages already shows 100 with one page
      // left.
      pace.pagesLeft = std::max<int64_t>(0, *pace.totalPages - pace.pagesRead);
      double pct = std::round(static_cast<double>(pace.pagesRead) / static_cast<double>(*pace.totalPages) * 100.0);
      pace.percent = std::min<int64_t>(100, static_cast<int64_t>(pct));
    }
    // A book without dated pages gets an empty map here, so it has no first day and recentPace
    // stays 0.
    const DayMap& days = pagesByBook[pace.bookId];
    auto first = firstReadingDay(days);
    if (first && *first <= today) {
      std::string start = std::max(store::addDays(today, -13), *first);
      pace.recentPace = static_cast<double>(sumRange(days, start, today)) /
                        static_cast<double>(store::daysBetween(start, today) + 1);
    }
    // A positive pace is required because it is the divisor. With 150 pages left at 25 a day the
    // finish is 6 days from today; a part of a day counts as a whole one.
    if (pace.pagesLeft && *pace.pagesLeft > 0 && pace.recentPace > 0 && pace.pagesRead >= kFinishEstimateMinPages)
      pace.estimatedFinish =
          store::addDays(today, static_cast<int64_t>(std::ceil(static_cast<double>(*pace.pagesLeft) / pace.recentPace)));
    list.push_back(std::move(pace));
  }
  return list;
}

Json bookPaceToJson(const std::vector<BookPace>& list) {
  Json out = Json::array();
  for (const auto& p : list)
    out.push_back({{"bookId", p.bookId},
                   {"title", p.title},
                   {"author", p.author},
                   {"totalPages", optionalJson(p.totalPages)},
                   {"pagesRead", p.pagesRead},
                   {"seconds", p.seconds},
                   {"pagesPerHour", p.pagesPerHour ? Json(*p.pagesPerHour) : Json(nullptr)},
                   {"pagesLeft", optionalJson(p.pagesLeft)},
                   {"percent", optionalJson(p.percent)},
                   {"recentPace", p.recentPace},
                   {"estimatedFinish", p.estimatedFinish ? Json(*p.estimatedFinish) : Json(nullptr)}});
  return out;
}

// ---- Daroru Vuv time ----

namespace {

// The prefix is 12 characters long, and the query in loadRetainTime compares exactly that many, so
// the two must change together.
constexpr const char* kRetainTimePrefix = "retain_time:";
constexpr int64_t kDefaultPerQuiz = 180;
// Timed quizzes needed, over all devices together, before their average replaces kDefaultPerQuiz.
constexpr int64_t kOwnAverageQuizzes = 5;
constexpr int64_t kMaxQuizSeconds = 1200;

// Quizzes taken before their time was measured, copied once from the quiz record.
void writeBackfillIfNeeded(store::StoreHandle& db, const std::string& now) {
  // The presence of the setting marks the copy as done. The returns below write nothing, so a
  // later call can still make the copy once quizzes exist.
  if (store::getSetting(db, "retain_backfill")) return;
  Json activity = store::getJsonSetting(db, "game_activity");
  if (!activity.is_object()) return;
  int64_t total = countOf(activity.value("quizzes", Json()));
  if (total < 1) return;
  Json byDay = Json::object();
  int64_t copied = 0;
  if (activity.contains("byDay") && activity["byDay"].is_object())
    for (const auto& [day, record] : activity["byDay"].items()) {
      if (!isDay(day) || !record.is_object()) continue;
      int64_t n = countOf(record.value("quizzes", Json()));
      if (n <= 0) continue;
      byDay[day] = n;
      copied += n;
    }
  // Quizzes from skipped days are not lost: with a total of 6 and 2 copied, 4 become undated. The
  // lower bound of 0 covers day counts that add up to more than the total.
  Json backfill = {{"byDay", byDay}, {"undated", std::max<int64_t>(0, total - copied)}};
  store::putSetting(db, "retain_backfill", backfill.dump(), now);
}

}  // namespace

RetainTime loadRetainTime(store::StoreHandle& db, const std::string& today, const std::string& now) {
  // This runs before the settings are read, so a back-fill written now already counts in this
  // call.
  try {
    writeBackfillIfNeeded(db, now);
  } catch (const std::exception&) {
    // The estimate is a nicety; the measured time is still shown.
  }

  // Measured seconds stay apart from estimates because the average below must come from measured
  // quizzes alone.
  DayMap timed;
  int64_t timedQuizzes = 0;
  for (const auto& row : db.select("SELECT value FROM settings WHERE substr(key, 1, 12) = $1", {kRetainTimePrefix})) {
    Json record = Json::parse(row["value"].get<std::string>(), nullptr, false);
    if (!record.is_object()) continue;  // a record that does not parse counts as empty
    if (record.contains("byDay") && record["byDay"].is_object())
      for (const auto& [day, seconds] : record["byDay"].items())
        if (isDay(day)) timed[day] += countOf(seconds);
    timedQuizzes += countOf(record.value("quizzes", Json()));
  }

  RetainTime t;
  int64_t timedSeconds = sumAll(timed);
  if (timedQuizzes >= kOwnAverageQuizzes) {
    t.perQuiz = static_cast<int64_t>(std::llround(static_cast<double>(timedSeconds) / static_cast<double>(timedQuizzes)));
    t.ownAverage = true;
  } else {
    t.perQuiz = kDefaultPerQuiz;
  }

  // Estimates are added to a copy, and only now because they depend on perQuiz. With 100 measured
  // seconds and 2 older quizzes at 180, a day comes to 460.
  DayMap all = timed;
  int64_t undated = 0;
  Json backfill = store::getJsonSetting(db, "retain_backfill");
  if (backfill.is_object()) {
    if (backfill.contains("byDay") && backfill["byDay"].is_object())
      for (const auto& [day, count] : backfill["byDay"].items())
        if (isDay(day) && countOf(count) > 0) {
          all[day] += countOf(count) * t.perQuiz;
          t.estimatedQuizzes += countOf(count);
        }
    undated = countOf(backfill.value("undated", Json()));
    t.estimatedQuizzes += undated;
  }
  t.estimatedSeconds = t.estimatedQuizzes * t.perQuiz;

  PeriodTotals p = periods(all, today);
  t.today = p.today;
  t.week = p.week;
  t.month = p.month;
  // Undated quizzes belong to no day, so their time appears in the overall total but not in today,
  // week or month.
  t.allTime = p.allTime + undated * t.perQuiz;
  return t;
}

void recordRetainTime(store::StoreHandle& db, const std::string& deviceId, const std::string& today, double seconds,
                      const std::string& now) {
  if (!std::isfinite(seconds)) return;
  // Adding 0.5 before flooring rounds to the nearest second: 100.4 becomes 100, while 0.4 becomes
  // 0 and is not recorded.
  int64_t s = std::min<int64_t>(kMaxQuizSeconds, static_cast<int64_t>(std::floor(seconds + 0.5)));
  if (s <= 0) return;
  // Each device has its own record, so the read, change and write below leaves other devices'
  // times alone; loadRetainTime adds them up.
  std::string key = std::string(kRetainTimePrefix) + deviceId;
  Json record = store::getJsonSetting(db, key);
  if (!record.is_object()) record = Json::object();
  if (!record.contains("byDay") || !record["byDay"].is_object()) record["byDay"] = Json::object();
  record["byDay"][today] = countOf(record["byDay"].value(today, Json(0))) + s;
  // The count must rise with the seconds, since the average divides one by the other.
  record["quizzes"] = countOf(record.value("quizzes", Json(0))) + 1;
  store::putSetting(db, key, record.dump(), now);
}

Json retainTimeToJson(const RetainTime& t) {
  return {{"today", t.today},         {"week", t.week},
          {"month", t.month},         {"allTime", t.allTime},
          {"perQuiz", t.perQuiz},     {"estimatedQuizzes", t.estimatedQuizzes},
          {"estimatedSeconds", t.estimatedSeconds}, {"ownAverage", t.ownAverage}};
}

}  // namespace tomelin::progress
