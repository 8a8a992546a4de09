// The facts the achievements and challenges are judged on, derived from the stored rows alone (pages,
// seconds, focus time, goals, books, highlights, notes, study plans and the quiz record), so that the
// same history gives the same facts on every device. The page rows are digested incrementally: a
// refresh reads only the rows added since the previous one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/achievements/activity.h"
#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::achievements {

// One local day as the challenges see it.
struct DayRecord {
  int64_t pages = 0, morningPages = 0, seconds = 0, highlights = 0, focusSeconds = 0;
  bool goalMet = false;
  double goalRatio = 0;  // pages / the goal of that day; 0 without a goal
  int64_t quizzes = 0, perfectQuizzes = 0, aidPages = 0, studySessions = 0, booksFinished = 0;
};

struct Facts {
  std::string today;
  int64_t pagesTotal = 0, maxPagesInDay = 0, bestDayBeforeToday = 0;
  int64_t goalMetDays = 0, overachieverDays = 0, tripleGoalDays = 0;
  int64_t daysRead = 0, comebacks = 0, weekendsBothDays = 0, perfectWeeks = 0;
  int64_t streakCurrent = 0, streakLongest = 0;
  int64_t readingSeconds = 0, maxSecondsInDay = 0, focusSeconds = 0, maxFocusInDay = 0;
  int64_t booksAdded = 0, booksFinished = 0, longestFinished = 0;
  int64_t finishedInOneDay = 0, finishedInOneWeek = 0, twoBooksInAWeek = 0;
  int64_t genresRead = 0, genresFinished = 0, shelvesCleared = 0, rereads = 0;
  int64_t highlights = 0, highlightColors = 0, maxHighlightsInBook = 0, rainbowBooks = 0;
  int64_t noteWords = 0, booksWithNotes = 0, studySessions = 0, booksMastered = 0;
  std::array<bool, 24> readAtHour{};  // local hours in which any page was read
  bool readOnPiDay = false, readOnNewYear = false, readOnHalloween = false;
  GameActivity activity;
  // Today and every day of this week (Monday to Sunday).
  std::map<std::string, DayRecord> days;
};

// What the page rows come to: pages per local day and the local hours of the day pages were read in.
// Kept between refreshes; rows added since the last look are folded in, and everything is read again
// when rows went away, were replaced (the table emptied and filled again reuses its row numbers), many
// rows came at once, or the time zone changed. Reading everything goes through grouped counts and index
// look-ups (core/store/read_indexes.h), never through every row.
class PageDigest {
 public:
  void update(store::StoreHandle& db, const store::TimeZone& zone);
  void invalidate() { valid_ = false; }

  const std::map<std::string, int64_t>& pagesPerDay() const { return pagesPerDay_; }
  const std::array<bool, 24>& hoursRead() const { return hours_; }

 private:
  void readAll(store::StoreHandle& db, const store::TimeZone& zone, int64_t maxRowid);
  void readHours(store::StoreHandle& db, const store::TimeZone& zone, int64_t maxRowid);
  void add(const std::string& readAt, const std::string& day, const store::TimeZone& zone);
  void addHour(const std::string& readAt, const store::TimeZone& zone);
  std::string rowAt(store::StoreHandle& db, int64_t rowid);

  bool valid_ = false;
  std::string zoneId_;
  int64_t maxRowid_ = 0, count_ = 0;
  std::string lastRow_;  // the row at maxRowid_ as last seen: rows deleted and written again show here
  std::map<std::string, int64_t> pagesPerDay_;
  std::array<bool, 24> hours_{};
};

// The local hour of an ISO instant ("…T…Z" or with an offset), or -1 when it is not one.
int localHourOf(const std::string& iso, const store::TimeZone& zone);

Facts loadFacts(store::StoreHandle& db, const store::TimeZone& zone, const std::string& today, PageDigest& digest);

}  // namespace tomelin::achievements
