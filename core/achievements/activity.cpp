/*
 * Keeps the running record of quizzes, aided pages and training targets as one JSON setting. Each
 * record function goes through update, which loads the record, changes it, drops old days and
 * stores it again. applyQuiz and applyAidedPage hold the counting rules and get the day and hour
 * as arguments, so they need neither database nor clock. Reading is lenient: a damaged field falls
 * back by itself and the rest of the record survives.
 */
#include "core/achievements/activity.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "core/store/days.h"
#include "core/store/settings.h"

namespace tomelin::achievements {

using Json = store::Json;

namespace {

int64_t count(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_number()) return 0;
  double d = obj[key].get<double>();
  return std::isfinite(d) && d > 0 ? static_cast<int64_t>(std::floor(d)) : 0;
}

// Checks the form alone, as in 2024-03-09. Texts of this form sort in date order, which trimDays
// relies on.
bool isDay(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Only the last 15 days of per-day counts are kept (today and the 14 before).
void trimDays(GameActivity& a, const std::string& today) {
  // With today 2024-03-15 the oldest day kept is 2024-03-01, and 2024-02-29 is erased.
  std::string oldest = store::addDays(today, -14);
  for (auto it = a.byDay.begin(); it != a.byDay.end();) it = it->first < oldest ? a.byDay.erase(it) : std::next(it);
}

// The day is taken once, so the change and the trimming agree on it. If `change` throws, nothing
// is stored.
void update(store::StoreHandle& db, const store::Clock& clock, const std::function<void(GameActivity&, const std::string&)>& change) {
  std::string today = store::localDay(clock);
  GameActivity a = loadActivity(db);
  change(a, today);
  trimDays(a, today);
  store::putSetting(db, kActivityKey, activityToJson(a).dump(), store::nowIso(clock));
}

}  // namespace

GameActivity parseActivity(const Json& j) {
  GameActivity a;
  if (!j.is_object()) return a;
  a.quizzes = count(j, "quizzes");
  a.perfectQuizzes = count(j, "perfectQuizzes");
  a.perfectStreak = count(j, "perfectStreak");
  a.bestPerfectStreak = count(j, "bestPerfectStreak");
  a.questionsAnswered = count(j, "questionsAnswered");
  a.correctAnswers = count(j, "correctAnswers");
  a.bestDayQuizzes = count(j, "bestDayQuizzes");
  a.bestDayPerfect = count(j, "bestDayPerfect");
  a.quizDays = count(j, "quizDays");
  a.quizDayStreak = count(j, "quizDayStreak");
  a.bestQuizDayStreak = count(j, "bestQuizDayStreak");
  // A value that is not a day leaves the field unset, and the next quiz then starts a day streak
  // of 1.
  if (j.contains("lastQuizDay") && j["lastQuizDay"].is_string() && isDay(j["lastQuizDay"])) a.lastQuizDay = j["lastQuizDay"];
  a.redemptions = count(j, "redemptions");
  a.fastPerfect = count(j, "fastPerfect");
  a.nightPerfect = count(j, "nightPerfect");
  a.phoenix = count(j, "phoenix");
  // -1 means that no comeback is being counted. count() would not do here, since its fallback of 0
  // would mean that a quiz with no correct answer had just been taken.
  a.sinceZero = -1;
  if (j.contains("sinceZero") && j["sinceZero"].is_number()) {
    double d = j["sinceZero"].get<double>();
    if (std::isfinite(d) && d == std::floor(d) && d >= -1) a.sinceZero = static_cast<int64_t>(d);
  }
  a.lastQuizPerfect = j.contains("lastQuizPerfect") && j["lastQuizPerfect"].is_boolean() && j["lastQuizPerfect"].get<bool>();
  if (j.contains("perBook") && j["perBook"].is_object())
    for (const auto& [book, rec] : j["perBook"].items()) a.perBook[book] = {count(rec, "quizzes"), count(rec, "perfect")};
  a.pacerPages = count(j, "pacerPages");
  a.rsvpPages = count(j, "rsvpPages");
  a.maxPacerWpm = count(j, "maxPacerWpm");
  a.maxRsvpWpm = count(j, "maxRsvpWpm");
  a.trainingTargets = count(j, "trainingTargets");
  if (j.contains("byDay") && j["byDay"].is_object())
    for (const auto& [day, rec] : j["byDay"].items())
      if (isDay(day)) a.byDay[day] = {count(rec, "quizzes"), count(rec, "perfectQuizzes"), count(rec, "aidPages")};
  return a;
}

// Must write the same keys that parseActivity reads. A field missing from either side is lost at
// the next update, which stores the whole record anew.
Json activityToJson(const GameActivity& a) {
  Json perBook = Json::object(), byDay = Json::object();
  for (const auto& [book, b] : a.perBook) perBook[book] = {{"quizzes", b.quizzes}, {"perfect", b.perfect}};
  for (const auto& [day, d] : a.byDay)
    byDay[day] = {{"quizzes", d.quizzes}, {"perfectQuizzes", d.perfectQuizzes}, {"aidPages", d.aidPages}};
  return {{"quizzes", a.quizzes},
          {"perfectQuizzes", a.perfectQuizzes},
          {"perfectStreak", a.perfectStreak},
          {"bestPerfectStreak", a.bestPerfectStreak},
          {"questionsAnswered", a.questionsAnswered},
          {"correctAnswers", a.correctAnswers},
          {"bestDayQuizzes", a.bestDayQuizzes},
          {"bestDayPerfect", a.bestDayPerfect},
          {"quizDays", a.quizDays},
          {"quizDayStreak", a.quizDayStreak},
          {"bestQuizDayStreak", a.bestQuizDayStreak},
          {"lastQuizDay", a.lastQuizDay ? Json(*a.lastQuizDay) : Json(nullptr)},
          {"redemptions", a.redemptions},
          {"fastPerfect", a.fastPerfect},
          {"nightPerfect", a.nightPerfect},
          {"phoenix", a.phoenix},
          {"sinceZero", a.sinceZero},
          {"lastQuizPerfect", a.lastQuizPerfect},
          {"perBook", perBook},
          {"pacerPages", a.pacerPages},
          {"rsvpPages", a.rsvpPages},
          {"maxPacerWpm", a.maxPacerWpm},
          {"maxRsvpWpm", a.maxRsvpWpm},
          {"trainingTargets", a.trainingTargets},
          {"byDay", byDay}};
}

GameActivity loadActivity(store::StoreHandle& db) { return parseActivity(store::getJsonSetting(db, kActivityKey)); }

void applyQuiz(GameActivity& a, int64_t correct, int64_t total, const std::optional<std::string>& bookId,
               std::optional<double> seconds, const std::string& today, int localHour) {
  correct = std::max<int64_t>(0, correct);
  total = std::max<int64_t>(0, total);
  // A quiz without questions is never perfect, and neither is one with more correct answers than
  // questions.
  bool perfect = total > 0 && correct == total;
  // Read before the count goes up. The redemption rule below needs it, because before the first
  // quiz a false lastQuizPerfect does not stand for a failed one.
  bool firstQuiz = a.quizzes == 0;
  ActivityDay& day = a.byDay[today];

  a.quizzes += 1;
  day.quizzes += 1;
  a.questionsAnswered += total;
  a.correctAnswers += correct;
  a.bestDayQuizzes = std::max(a.bestDayQuizzes, day.quizzes);

  // Only the first quiz of a day gets in here, so further ones leave the day counts alone.
  if (a.lastQuizDay != today) {
    a.quizDays += 1;
    // With the last quiz on 2024-03-09, one on 2024-03-10 adds 1 to the streak, while one on
    // 2024-03-11 starts again at 1.
    a.quizDayStreak = a.lastQuizDay && *a.lastQuizDay == store::addDays(today, -1) ? a.quizDayStreak + 1 : 1;
    a.bestQuizDayStreak = std::max(a.bestQuizDayStreak, a.quizDayStreak);
    a.lastQuizDay = today;
  }

  // A quiz without a book still counts in all the totals, just not per book.
  if (bookId && !bookId->empty()) {
    BookQuizzes& b = a.perBook[*bookId];
    b.quizzes += 1;
    if (perfect) b.perfect += 1;
  }

  if (perfect) {
    a.perfectQuizzes += 1;
    day.perfectQuizzes += 1;
    a.bestDayPerfect = std::max(a.bestDayPerfect, day.perfectQuizzes);
    a.perfectStreak += 1;
    a.bestPerfectStreak = std::max(a.bestPerfectStreak, a.perfectStreak);
    // Counts a perfect quiz that comes straight after an imperfect one.
    if (!a.lastQuizPerfect && !firstQuiz) a.redemptions += 1;
    // Exactly 20 seconds still counts; a quiz without a time does not.
    if (seconds && std::isfinite(*seconds) && *seconds <= 20) a.fastPerfect += 1;
    // Local hours 0 to 3.
    if (localHour < 4) a.nightPerfect += 1;
    // After a quiz with nothing correct sinceZero is 0. Five perfect quizzes in a row take it from
    // 1 to 5, and the fifth adds one phoenix. A sixth makes it 6, so the same run is not counted
    // twice.
    if (a.sinceZero >= 0) {
      a.sinceZero += 1;
      if (a.sinceZero == 5) a.phoenix += 1;
    }
  } else {
    a.perfectStreak = 0;
    // Nothing correct starts a new comeback at 0; a partly correct quiz ends any that was running.
    a.sinceZero = correct == 0 ? 0 : -1;
  }
  // Set last, because the redemption rule above reads the previous quiz's value.
  a.lastQuizPerfect = perfect;
}

// Any mode but "rsvp" counts as the pacer, so callers must check the mode first, as the
// activity.recordAidedPage command does.
void applyAidedPage(GameActivity& a, const std::string& mode, double wpm, const std::string& today) {
  a.byDay[today].aidPages += 1;
  // A speed that is not a positive finite number becomes 0: the page still counts, but the maximum
  // stays. 250.7 is kept as 250.
  int64_t speed = std::isfinite(wpm) && wpm > 0 ? static_cast<int64_t>(std::floor(wpm)) : 0;
  if (mode == "rsvp") {
    a.rsvpPages += 1;
    a.maxRsvpWpm = std::max(a.maxRsvpWpm, speed);
  } else {
    a.pacerPages += 1;
    a.maxPacerWpm = std::max(a.maxPacerWpm, speed);
  }
}

void recordQuiz(store::StoreHandle& db, const store::Clock& clock, int64_t correct, int64_t total,
                const std::optional<std::string>& bookId, std::optional<double> seconds) {
  // The hour is local to the clock's zone, as applyQuiz needs it for nightPerfect.
  int hour = clock.zone().toLocal(clock.nowMs()).hour;
  update(db, clock, [&](GameActivity& a, const std::string& today) { applyQuiz(a, correct, total, bookId, seconds, today, hour); });
}

void recordAidedPage(store::StoreHandle& db, const store::Clock& clock, const std::string& mode, double wpm) {
  update(db, clock, [&](GameActivity& a, const std::string& today) { applyAidedPage(a, mode, wpm, today); });
}

void recordTrainingTarget(store::StoreHandle& db, const store::Clock& clock) {
  // The day is not needed here, but going through update still trims old days.
  update(db, clock, [](GameActivity& a, const std::string&) { a.trainingTargets += 1; });
}

}  // namespace tomelin::achievements
