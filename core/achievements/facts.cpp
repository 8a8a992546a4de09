#include "core/achievements/facts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <sstream>

#include "core/progress/stats.h"
#include "core/store/days.h"
#include "core/store/queries.h"
#include "core/store/read_indexes.h"

namespace tomelin::achievements {

using Json = store::Json;
using DayMap = std::map<std::string, int64_t>;

namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kQuarterMs = 900'000;

bool isDay(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The instant of the canonical form this program writes ("2026-12-15T02:44:20.123Z"); anything else goes
// through the general reader, which is far slower but rare here.
std::optional<int64_t> instantOf(const std::string& s, const store::TimeZone& zone) {
  auto digits = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s.size() >= 20 && s.back() == 'Z' && s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':' && s[16] == ':' &&
      (s.size() == 20 || (s.size() == 24 && s[19] == '.'))) {
    int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2), se = digits(17, 2);
    int ms = s.size() == 24 ? digits(20, 3) : 0;
    if (y >= 0 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h < 24 && mi >= 0 && mi < 60 && se >= 0 && ms >= 0)
      return daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * store::kDayMs + h * kHourMs +
             mi * 60'000LL + se * 1000LL + ms;
  }
  return store::parseIso(s, zone);
}

// The local day of an instant from the zone's offset: far cheaper than a calendar, for thousands of rows.
std::string dayOfInstant(int64_t ms, const store::TimeZone& zone) { return store::utcMsToDay(ms + zone.offsetMs(ms)); }

std::optional<std::string> localDayOf(const Json& v, const store::TimeZone& zone) {
  if (!v.is_string() || v.get<std::string>().empty()) return std::nullopt;
  auto ms = instantOf(v.get<std::string>(), zone);
  if (!ms) return std::nullopt;
  return dayOfInstant(*ms, zone);
}

int weekdayOf(const std::string& day) {  // 0 = Sunday
  int64_t n = floorDiv(store::dayToUtcMs(day), store::kDayMs);
  return static_cast<int>(((n + 4) % 7 + 7) % 7);
}

DayMap groupedByDay(store::StoreHandle& db, const std::string& sql) {
  DayMap days;
  for (const auto& row : db.select(sql))
    if (row["d"].is_string() && isDay(row["d"]) && row["n"].is_number()) days[row["d"]] += row["n"].get<int64_t>();
  return days;
}

int64_t valueOn(const DayMap& days, const std::string& day) {
  auto it = days.find(day);
  return it == days.end() ? 0 : it->second;
}

bool isSet(const Json& v) { return v.is_string() && !v.get<std::string>().empty(); }

std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

int64_t wordCount(const std::string& s) {
  std::istringstream in(s);
  std::string word;
  int64_t n = 0;
  while (in >> word) ++n;
  return n;
}

}  // namespace

int localHourOf(const std::string& iso, const store::TimeZone& zone) {
  auto ms = instantOf(iso, zone);
  if (!ms) return -1;
  int64_t local = *ms + zone.offsetMs(*ms);
  return static_cast<int>(floorDiv(local, kHourMs) % 24 + 24) % 24;
}

// ---- the page digest ----

namespace {

// More new rows than this (a first sync, an import of history) are cheaper read all again than one by one.
constexpr int64_t kRowsReadOneByOne = 5000;

constexpr const char* kIsDaySql = "local_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'";

int hourOfLocal(int64_t localMs) { return static_cast<int>((floorDiv(localMs, kHourMs) % 24 + 24) % 24); }

}  // namespace

void PageDigest::addHour(const std::string& readAt, const store::TimeZone& zone) {
  auto ms = instantOf(readAt, zone);
  if (ms) hours_[static_cast<size_t>(hourOfLocal(*ms + zone.offsetMs(*ms)))] = true;
}

void PageDigest::add(const std::string& readAt, const std::string& day, const store::TimeZone& zone) {
  if (!isDay(day)) return;
  pagesPerDay_[day] += 1;
  addHour(readAt, zone);
}

std::string PageDigest::rowAt(store::StoreHandle& db, int64_t rowid) {
  auto rows = db.select("SELECT book_id, page, read_at, local_date FROM pages_read WHERE rowid = $1", {rowid});
  return rows.empty() ? std::string() : rows[0].dump();
}

// The local hours pages were read in, without reading every row. Rows of the usual form are found through
// the index on (UTC quarter hour of the day, read_at): while the zone keeps one offset that is a whole
// number of quarter hours, every row of a UTC quarter hour falls in the same local hour. So for each
// quarter hour, one look-up finds its first row; the zone's changes are then walked past as long as they
// lead to hours already known, and the next look-up starts at the first change that may add one.
void PageDigest::readHours(store::StoreHandle& db, const store::TimeZone& zone, int64_t maxRowid) {
  const std::string quarterSql = store::kReadAtQuarterSql, canonical = store::kReadAtCanonicalSql;
  // "+rowid": the bound is checked on each row found, never a reason to walk the table by rowid.
  const std::string usable = canonical + " AND " + kIsDaySql + " AND +rowid <= $2";
  const std::string lastSql = "SELECT MAX(read_at) AS t FROM pages_read WHERE " + quarterSql + " = $1 AND " + usable;
  const std::string nextSql = "SELECT read_at AS t FROM pages_read WHERE " + quarterSql + " = $1 AND " + usable +
                              " AND read_at > $3 ORDER BY read_at LIMIT 1";
  auto allKnown = [this] { return std::all_of(hours_.begin(), hours_.end(), [](bool b) { return b; }); };

  for (int64_t quarter = 0; quarter < 96 && !allKnown(); ++quarter) {
    auto last = db.select(lastSql, {quarter, maxRowid});
    if (last.empty() || !last[0]["t"].is_string()) continue;
    auto lastMs = instantOf(last[0]["t"].get<std::string>(), zone);
    if (!lastMs) continue;
    auto hourIn = [&](int64_t offset) { return hourOfLocal(quarter * kQuarterMs + offset); };
    std::string after;  // every read_at of the usual form sorts after ""
    while (true) {
      auto rows = db.select(nextSql, {quarter, maxRowid, after});
      if (rows.empty()) break;
      std::string at = text(rows[0]["t"]);
      auto ms = instantOf(at, zone);
      if (!ms) break;
      int64_t offset = zone.offsetMs(*ms);
      hours_[static_cast<size_t>(hourOfLocal(*ms + offset))] = true;
      if (offset % kQuarterMs != 0) {
        after = at;  // the local hour changes inside the quarter hour: the rows are taken one by one
        continue;
      }
      std::optional<int64_t> change = *ms;
      while ((change = zone.nextTransitionMs(*change)) && *change <= *lastMs) {
        int64_t next = zone.offsetMs(*change);
        if (next % kQuarterMs != 0 || !hours_[static_cast<size_t>(hourIn(next))]) break;
      }
      if (!change || *change > *lastMs) break;
      after = store::isoFromMs(*change - 1);
    }
  }

  // Rows of another form are few: each is read as it is.
  for (const auto& row : db.select("SELECT rowid AS r, local_date AS d, read_at AS t FROM pages_read WHERE NOT " + canonical))
    if (row["r"].is_number() && row["r"].get<int64_t>() <= maxRowid && isDay(text(row["d"]))) addHour(text(row["t"]), zone);
}

void PageDigest::readAll(store::StoreHandle& db, const store::TimeZone& zone, int64_t maxRowid) {
  // Counted through the index on local_date alone, without a bound on the rowid (which would send the
  // count through the rows): a row written since the look at the last rowid is counted here and again as
  // a new row at the next refresh, where the counts disagree and everything is read again.
  for (const auto& row : db.select("SELECT local_date AS d, COUNT(*) AS n FROM pages_read GROUP BY local_date")) {
    int64_t n = row["n"].get<int64_t>();
    count_ += n;
    if (row["d"].is_string() && isDay(row["d"])) pagesPerDay_[row["d"]] += n;
  }
  readHours(db, zone, maxRowid);
}

void PageDigest::update(store::StoreHandle& db, const store::TimeZone& zone) {
  int64_t maxRowid = db.select("SELECT COALESCE(MAX(rowid), 0) AS m FROM pages_read").at(0)["m"].get<int64_t>();
  if (!valid_ || zone.id() != zoneId_) {
    // Nothing kept: everything up to the last row, without a count first (counting costs a pass of its own).
    *this = PageDigest();
    zoneId_ = zone.id();
    valid_ = true;
    readAll(db, zone, maxRowid);
    maxRowid_ = maxRowid;
    lastRow_ = rowAt(db, maxRowid_);
    return;
  }
  // A count alone is answered without reading the rows. A row written since the look at the last rowid
  // makes the counts disagree below, and everything is read again.
  int64_t count = db.select("SELECT COUNT(*) AS n FROM pages_read").at(0)["n"].get<int64_t>();
  if (count < count_ || maxRowid < maxRowid_ || maxRowid - maxRowid_ > kRowsReadOneByOne ||
      (maxRowid_ > 0 && rowAt(db, maxRowid_) != lastRow_)) {
    invalidate();
    update(db, zone);
    return;
  }
  if (count == count_ && maxRowid == maxRowid_) return;
  for (const auto& row : db.select("SELECT read_at AS t, local_date AS d FROM pages_read WHERE rowid > $1 AND rowid <= $2",
                                   {maxRowid_, maxRowid})) {
    add(text(row["t"]), text(row["d"]), zone);
    ++count_;
  }
  maxRowid_ = maxRowid;
  lastRow_ = rowAt(db, maxRowid_);
  // A row replaced in place gets a new rowid while the old one goes: the counts no longer agree, and only
  // reading everything again gives the right days.
  if (count_ != count) {
    invalidate();
    update(db, zone);
  }
}

// ---- facts ----

Facts loadFacts(store::StoreHandle& db, const store::TimeZone& zone, const std::string& today, PageDigest& digest) {
  Facts f;
  f.today = today;
  digest.update(db, zone);
  const DayMap& pages = digest.pagesPerDay();

  std::string monday = store::weekStart(today);
  for (int i = 0; i < 7; ++i) f.days[store::addDays(monday, i)];
  f.days[today];

  // Pages, goals and reading days.
  std::vector<store::GoalEntry> goals;
  for (const auto& g : store::goalLog(db))
    if (isDay(g.effectiveDate)) goals.push_back(g);
  std::set<std::string> goalMet;
  std::string previous;
  for (const auto& [day, n] : pages) {
    if (n <= 0) continue;
    f.pagesTotal += n;
    f.maxPagesInDay = std::max(f.maxPagesInDay, n);
    if (day < today) f.bestDayBeforeToday = std::max(f.bestDayBeforeToday, n);
    auto goal = progress::goalForDay(goals, day);
    if (goal && *goal > 0) {
      if (n >= *goal) {
        ++f.goalMetDays;
        goalMet.insert(day);
      }
      if (n >= 2 * *goal) ++f.overachieverDays;
      if (n >= 3 * *goal) ++f.tripleGoalDays;
    }
    ++f.daysRead;
    if (!previous.empty() && store::daysBetween(previous, day) >= 8) ++f.comebacks;
    previous = day;
    if (weekdayOf(day) == 6 && valueOn(pages, store::addDays(day, 1)) > 0) ++f.weekendsBothDays;
    std::string md = day.substr(5);
    f.readOnPiDay |= md == "03-14";
    f.readOnNewYear |= md == "01-01";
    f.readOnHalloween |= md == "10-31";
  }
  // Whole weeks that began at least a week ago, held a reading day, and met the goal on all seven days.
  std::set<std::string> weeks;
  for (const auto& [day, n] : pages)
    if (n > 0) weeks.insert(store::weekStart(day));
  for (const std::string& week : weeks) {
    if (store::daysBetween(week, today) < 7) continue;
    bool all = true;
    for (int i = 0; i < 7 && all; ++i) all = goalMet.count(store::addDays(week, i)) > 0;
    if (all) ++f.perfectWeeks;
  }
  auto streak = progress::computeStreak(goals, pages, today);
  f.streakCurrent = streak.current;
  f.streakLongest = streak.longest;
  f.readAtHour = digest.hoursRead();

  // Time read and time focused.
  DayMap seconds = groupedByDay(db, "SELECT local_date AS d, SUM(seconds) AS n FROM reading_time GROUP BY local_date");
  for (const auto& [day, n] : seconds) {
    f.readingSeconds += n;
    f.maxSecondsInDay = std::max(f.maxSecondsInDay, n);
  }
  DayMap focus = groupedByDay(db, "SELECT local_date AS d, SUM(seconds) AS n FROM focus_time WHERE kind = 'hyper' GROUP BY local_date");
  for (const auto& [day, n] : focus) {
    f.focusSeconds += n;
    f.maxFocusInDay = std::max(f.maxFocusInDay, n);
  }

  // Books.
  std::map<std::string, std::pair<int64_t, int64_t>> genreBooks;  // genre → (books, finished)
  std::set<std::string> genresRead, genresFinished;
  std::vector<std::string> finishDays;
  DayMap finishedPerDay;
  // Each book's first reading day comes from one index look-up (core/store/read_indexes.h).
  for (const auto& b : db.select(std::string("SELECT b.genre, b.total_pages, b.finished_at, p.updated_at AS position_at, "
                                             "(SELECT MIN(local_date) FROM pages_read r WHERE r.book_id = b.id AND r.") +
                                 kIsDaySql +
                                 ") AS first_day FROM books b LEFT JOIN reading_positions p ON p.book_id = b.id "
                                 "WHERE b.deleted_at IS NULL OR b.deleted_at = ''")) {
    ++f.booksAdded;
    std::string genre = text(b["genre"]), firstDay = text(b["first_day"]);
    bool read = !firstDay.empty();
    if (read) genresRead.insert(genre);
    auto& g = genreBooks[genre];
    ++g.first;
    if (!isSet(b["finished_at"])) continue;
    ++g.second;
    ++f.booksFinished;
    genresFinished.insert(genre);
    if (b["total_pages"].is_number()) f.longestFinished = std::max(f.longestFinished, b["total_pages"].get<int64_t>());
    auto finishedMs = instantOf(text(b["finished_at"]), zone);
    if (!finishedMs) continue;
    std::string finishDay = dayOfInstant(*finishedMs, zone);
    finishDays.push_back(finishDay);
    finishedPerDay[finishDay] += 1;
    if (read) {
      if (finishDay <= firstDay) ++f.finishedInOneDay;
      if (store::daysBetween(firstDay, finishDay) <= 6) ++f.finishedInOneWeek;
    }
    if (isSet(b["position_at"])) {
      auto positionMs = instantOf(text(b["position_at"]), zone);
      if (positionMs && *positionMs > *finishedMs + store::kDayMs) ++f.rereads;
    }
  }
  std::sort(finishDays.begin(), finishDays.end());
  for (size_t i = 1; i < finishDays.size(); ++i)
    if (store::daysBetween(finishDays[i - 1], finishDays[i]) <= 6) f.twoBooksInAWeek = 1;
  f.genresRead = static_cast<int64_t>(genresRead.size());
  f.genresFinished = static_cast<int64_t>(genresFinished.size());
  for (const auto& [genre, counts] : genreBooks)
    if (counts.first >= 3 && counts.second == counts.first) ++f.shelvesCleared;

  // Highlights.
  std::set<std::string> colors;
  std::map<std::string, int64_t> perBook;
  std::map<std::string, std::set<std::string>> colorsPerBook;
  DayMap highlightsPerDay;
  for (const auto& h : db.select("SELECT book_id AS b, color AS c, created_at AS t FROM highlights "
                                 "WHERE deleted_at IS NULL OR deleted_at = ''")) {
    ++f.highlights;
    colors.insert(text(h["c"]));
    ++perBook[text(h["b"])];
    colorsPerBook[text(h["b"])].insert(text(h["c"]));
    if (auto day = localDayOf(h["t"], zone)) highlightsPerDay[*day] += 1;
  }
  f.highlightColors = static_cast<int64_t>(colors.size());
  for (const auto& [book, n] : perBook) f.maxHighlightsInBook = std::max(f.maxHighlightsInBook, n);
  for (const auto& [book, c] : colorsPerBook)
    if (c.size() >= 8) ++f.rainbowBooks;

  // Notes, study plans and the quiz record live in settings.
  DayMap studyPerDay;
  for (const auto& row : db.select("SELECT key, value FROM settings WHERE substr(key, 1, 10) = 'book_note:' "
                                   "OR substr(key, 1, 11) = 'book_study:'")) {
    std::string key = text(row["key"]), value = text(row["value"]);
    if (key.rfind("book_note:", 0) == 0) {
      int64_t words = wordCount(value);
      f.noteWords += words;
      if (words > 0) ++f.booksWithNotes;
      continue;
    }
    Json plan = Json::parse(value, nullptr, false);
    if (!plan.is_object() || !plan.contains("sessions") || !plan["sessions"].is_array()) continue;
    int64_t planned = 0, plannedDone = 0;
    for (const auto& s : plan["sessions"]) {
      if (!s.is_object()) continue;
      bool done = s.contains("doneAt") && isSet(s["doneAt"]);
      if (done) {
        ++f.studySessions;
        if (auto day = localDayOf(s["doneAt"], zone)) studyPerDay[*day] += 1;
      }
      if (s.value("label", Json("Study")) == "Maintenance") continue;
      ++planned;
      if (done) ++plannedDone;
    }
    if (planned >= 4 && plannedDone == planned) ++f.booksMastered;
  }
  f.activity = loadActivity(db);

  // The day records of today and this week.
  std::vector<std::string> todaysReads;
  for (auto& [day, r] : f.days) {
    r.pages = valueOn(pages, day);
    r.seconds = valueOn(seconds, day);
    r.focusSeconds = valueOn(focus, day);
    r.highlights = valueOn(highlightsPerDay, day);
    r.studySessions = valueOn(studyPerDay, day);
    r.booksFinished = valueOn(finishedPerDay, day);
    auto goal = progress::goalForDay(goals, day);
    r.goalMet = goal && *goal > 0 && r.pages >= *goal;
    r.goalRatio = goal && *goal > 0 ? static_cast<double>(r.pages) / static_cast<double>(*goal) : 0;
    if (auto it = f.activity.byDay.find(day); it != f.activity.byDay.end()) {
      r.quizzes = it->second.quizzes;
      r.perfectQuizzes = it->second.perfectQuizzes;
      r.aidPages = it->second.aidPages;
    }
  }
  // Pages before noon count only for today's challenge: today's rows are few, and read one by one.
  for (const auto& row : db.select("SELECT read_at AS t FROM pages_read WHERE local_date = $1", {today})) {
    int hour = localHourOf(text(row["t"]), zone);
    if (hour >= 0 && hour < 12) ++f.days[today].morningPages;
  }
  return f;
}

}  // namespace tomelin::achievements
