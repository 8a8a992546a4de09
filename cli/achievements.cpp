/*
 * Prints the reader's achievements as one indented JSON object. A single core command supplies the
 * whole state, which is then reshaped: locked achievements are left out, the daily and weekly
 * challenges go through the same trimming, and level and XP are copied as they come. If the
 * command fails, only an error line is written and the exit code is 1.
 */
#include "cli/achievements.h"

#include <iostream>

#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

using service::Json;

int printAchievements(const std::filesystem::path& dataFolder, std::ostream& out, std::ostream& err) {
  service::Core core({dataFolder, nullptr});
  auto result = core.invokeAndWait("achievements.state", Json::object());
  if (!result.ok) {
    err << "Could not load the achievements: " << result.error << "\n";
    return 1;
  }
  const Json& r = result.value;
  // An achievement the facts reach but no refresh has stored yet is shown unlocked now, as the Trophy Room
  // would show it after its next refresh.
  Json unlocked = Json::array();
  for (const auto& a : r["achievements"])
    if (a["unlocked"].get<bool>())
      unlocked.push_back({{"id", a["id"]}, {"unlockedAt", a["unlockedAt"].is_null() ? Json(core.now()) : a["unlockedAt"]}});
  // The value is capped at the goal, so 12 pages towards a goal of 10 print as 10. Starting from
  // an array makes a period without challenges print [] and not null.
  auto challenges = [](const Json& period) {
    Json items = Json::array();
    for (const auto& c : period["items"])
      items.push_back({{"id", c["id"]}, {"title", c["title"]}, {"value", std::min(c["value"].get<int64_t>(), c["goal"].get<int64_t>())},
                       {"goal", c["goal"]}, {"done", c["done"]}, {"xp", c["xp"]}});
    return Json{{"period", period["period"]}, {"items", items}};
  };
  Json printed = {{"xp", r["xp"]},
                  {"level", r["level"]},
                  {"title", r["title"]},
                  {"into", r["into"]},
                  {"span", r["span"]},
                  {"unlocked", unlocked},
                  {"dailyChallenges", challenges(r["daily"])},
                  {"weeklyChallenges", challenges(r["weekly"])}};
  // With the replace handler, invalid UTF-8 in a string is printed as the replacement character;
  // the default handler would throw.
  out << printed.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}

int achievementsCommand() { return printAchievements(store::appDataFolder(), std::cout, std::cerr); }

}  // namespace tomelin::cli
