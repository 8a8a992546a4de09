// The achievement and challenge catalogues: every definition with its id, category, icon, texts, tier,
// XP, goal and the fact it reads. The order of the catalogue is the order the Trophy Room shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/achievements/facts.h"

namespace tomelin::achievements {

enum class Tier { Bronze, Silver, Gold, Platinum, Diamond };

const char* tierName(Tier tier);   // "bronze", …
const char* tierLabel(Tier tier);  // "Bronze", …
int64_t tierXp(Tier tier);         // 25, 50, 100, 250, 500

struct Achievement {
  std::string id, category, icon, title, description;
  Tier tier = Tier::Bronze;
  int64_t xp = 0, goal = 1;
  bool secret = false;
  bool meta = false;  // counts the other achievements reached; its value is filled in by the engine
  std::function<int64_t(const Facts&)> value;
};

struct Challenge {
  std::string id, icon, title;
  int64_t xp = 0, goal = 1;
  // Daily challenges read today's record; weekly ones the seven records Monday to Sunday.
  std::function<int64_t(const std::vector<DayRecord>&)> value;
};

const std::vector<std::string>& categories();  // in display order
const std::vector<Achievement>& achievementCatalogue();
const std::vector<Challenge>& dailyChallenges();
const std::vector<Challenge>& weeklyChallenges();

// "1,000" for 1000.
std::string withThousands(int64_t n);

}  // namespace tomelin::achievements
