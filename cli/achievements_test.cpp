/*
 * Runs the achievements command on a temporary data folder and compares the printed JSON with the
 * reading seeded there. A first Core fills the folder and is closed before the command runs; a
 * second one is opened afterwards to see that no setting was added.
 */
#include "cli/achievements.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

TEST(AchievementsCommand, PrintsUnlocksXpLevelAndChallengesWithoutStoringAnything) {
  testing::TempFolder folder;
  std::string yesterday;
  {
    service::Core core({folder.path(), nullptr});
    yesterday = store::addDays(store::localDay(core.clock()), -1);
    std::vector<int64_t> pages;
    for (int64_t i = 1; i <= 12; ++i) pages.push_back(i);
    // Read at 10 am: a page read before 7 am or between noon and 1 pm would unlock an hour's trophy too.
    const store::TimeZone& zone = core.clock().zone();
    // Local noon of yesterday less 7,200,000 ms, which is two hours, so the page times stay inside
    // yesterday.
    std::string tenAm = store::isoFromMs(*store::parseIso(store::dayNoonIso(yesterday, zone), zone) - 2 * 3'600'000);
    store::insertPages(core.db(), "b", pages, tenAm, yesterday, "dev");
    // pages-1 gets a stored time that can be compared exactly; pages-10 is earned by the twelve
    // pages but has no stored row.
    store::putSetting(core.db(), "achievement:pages-1", "2026-01-02T03:04:05.000Z", core.now());
  }
  std::ostringstream out, err;
  ASSERT_EQ(printAchievements(folder.path(), out, err), 0) << err.str();
  auto json = nlohmann::json::parse(out.str());
  ASSERT_EQ(json["unlocked"].size(), 2u);
  EXPECT_EQ(json["unlocked"][0]["id"], "pages-1");
  EXPECT_EQ(json["unlocked"][0]["unlockedAt"], "2026-01-02T03:04:05.000Z");
  EXPECT_EQ(json["unlocked"][1]["id"], "pages-10");
  // Twelve pages read, plus 25 for each of the two unlocked achievements: 62.
  EXPECT_EQ(json["xp"], 12 + 25 + 25);
  EXPECT_EQ(json["level"], 1);
  EXPECT_EQ(json["title"], "Newcomer");
  EXPECT_EQ(json["dailyChallenges"]["items"].size(), 3u);
  EXPECT_EQ(json["weeklyChallenges"]["items"].size(), 3u);

  // Nothing was stored: the program still celebrates pages-10 on its next refresh.
  service::Core core({folder.path(), nullptr});
  EXPECT_FALSE(store::getSetting(core.db(), "achievement:pages-10"));
  EXPECT_FALSE(store::getSetting(core.db(), "game_started"));
}

}  // namespace
}  // namespace tomelin::cli
