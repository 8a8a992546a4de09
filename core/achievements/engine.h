// Judging the catalogue: achievement and challenge states, personal bests, XP, level and title, and the
// refresh that stores what is new (settings rows written once, never changed) and answers the news.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/achievements/catalogue.h"
#include "core/achievements/facts.h"

namespace tomelin::achievements {

struct AchievementState {
  const Achievement* def = nullptr;
  int64_t value = 0;
  bool reached = false;   // the current facts reach the goal
  bool unlocked = false;  // reached, or stored earlier (a stored unlock never goes away)
  double progress = 0;
  std::optional<std::string> unlockedAt;  // the stored time
};

struct ChallengeState {
  const Challenge* def = nullptr;
  std::string key;  // challenge:<period>:<id>
  int64_t value = 0;
  bool done = false;
  double progress = 0;
};

struct PersonalBest {
  int64_t pages = 0, previous = 0;
};

// The game's rows in settings.
struct StoredGame {
  std::map<std::string, std::string> achievements;  // id → unlock time
  std::map<std::string, std::string> challenges;    // full key → completion time
  std::map<std::string, std::string> personalBests; // local date → time
  bool started = false;
};

struct GameResult {
  std::string today, week;  // the local date and this week's Monday
  int64_t xp = 0, level = 1, into = 0, span = 100;
  std::string title;
  int64_t unlockedCount = 0;
  std::vector<AchievementState> achievements;
  std::vector<ChallengeState> daily, weekly;
  std::optional<PersonalBest> personalBest;  // today beats the best earlier day
};

struct GameNews {
  std::vector<std::string> achievements;  // newly stored ids, in catalogue order
  std::vector<std::string> challenges;    // newly stored keys
  std::optional<PersonalBest> personalBest;
  bool firstRun = false;
};

// Level L starts at 50 × (L − 1) × L XP.
int64_t levelThreshold(int64_t level);
int64_t levelFor(int64_t xp);
std::string titleFor(int64_t level);

// The three challenges of a period: the candidates with the smallest FNV-1a hashes of
// "day:<date>:<id>" or "week:<Monday>:<id>", so every device picks the same ones.
uint32_t fnv1a(const std::string& text);
std::vector<const Challenge*> pickChallenges(const std::vector<Challenge>& candidates, const std::string& prefix);

StoredGame loadStoredGame(store::StoreHandle& db);
GameResult evaluate(const Facts& facts, const StoredGame& stored);

// One per database: keeps the digest of the page rows between refreshes.
class GameEngine {
 public:
  // Judges everything without storing anything.
  GameResult evaluate(store::StoreHandle& db, const store::Clock& clock);
  // Judges everything, stores what is new (as one transaction) and answers the news with the result.
  GameResult refresh(store::StoreHandle& db, const store::Clock& clock, GameNews& news);
  void pagesChangedElsewhere() { digest_.invalidate(); }

 private:
  PageDigest digest_;
};

store::Json resultToJson(const GameResult& result);
store::Json newsToJson(const GameNews& news, const GameResult& result);

}  // namespace tomelin::achievements
