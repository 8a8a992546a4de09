// The quiz and pace record `game_activity`: what the Daroru Vuv quiz dialog and the pacer report, kept as
// one JSON setting so that it syncs like any other. Reading it is forgiving; each update is
// read, change, write back, with the per-day counts trimmed to the last 15 days.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::achievements {

struct ActivityDay {
  int64_t quizzes = 0, perfectQuizzes = 0, aidPages = 0;
};

struct BookQuizzes {
  int64_t quizzes = 0, perfect = 0;
};

struct GameActivity {
  int64_t quizzes = 0, perfectQuizzes = 0;
  int64_t perfectStreak = 0, bestPerfectStreak = 0;
  int64_t questionsAnswered = 0, correctAnswers = 0;
  int64_t bestDayQuizzes = 0, bestDayPerfect = 0;
  int64_t quizDays = 0, quizDayStreak = 0, bestQuizDayStreak = 0;
  std::optional<std::string> lastQuizDay;
  int64_t redemptions = 0, fastPerfect = 0, nightPerfect = 0;
  int64_t phoenix = 0, sinceZero = -1;  // sinceZero: perfect quizzes since one with nothing right; -1 = not counting
  bool lastQuizPerfect = false;
  std::map<std::string, BookQuizzes> perBook;
  int64_t pacerPages = 0, rsvpPages = 0, maxPacerWpm = 0, maxRsvpWpm = 0;
  int64_t trainingTargets = 0;
  std::map<std::string, ActivityDay> byDay;
};

inline constexpr const char* kActivityKey = "game_activity";

// Numbers that are not finite and non-negative read as 0; unreadable JSON is the empty record.
GameActivity parseActivity(const store::Json& json);
store::Json activityToJson(const GameActivity& activity);
GameActivity loadActivity(store::StoreHandle& db);

// The pure steps, for the record in memory (`localHour` is the hour of the quiz in the reader's zone).
void applyQuiz(GameActivity& a, int64_t correct, int64_t total, const std::optional<std::string>& bookId,
               std::optional<double> seconds, const std::string& today, int localHour);
void applyAidedPage(GameActivity& a, const std::string& mode, double wpm, const std::string& today);

// Read, change and store the record.
void recordQuiz(store::StoreHandle& db, const store::Clock& clock, int64_t correct, int64_t total,
                const std::optional<std::string>& bookId, std::optional<double> seconds);
void recordAidedPage(store::StoreHandle& db, const store::Clock& clock, const std::string& mode, double wpm);
void recordTrainingTarget(store::StoreHandle& db, const store::Clock& clock);

}  // namespace tomelin::achievements
