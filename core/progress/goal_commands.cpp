// The daily goal as the shell asks for it: whether any goal was ever set (the welcome dialog), the goal in
// force today (the Settings field) and saving a new goal from today on.
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/queries.h"

namespace tomelin::service {

void registerGoalCommands(Core& core) {
  auto& c = core.commands();

  c.add("goals.has", [&core](const Json&) -> Json { return store::hasGoal(core.db()); });

  c.add("goals.today", [&core](const Json&) -> Json {
    std::string today = store::localDay(core.clock());
    Json goal = nullptr;
    // The rows come ordered by day, so the last one on or before today is the goal in force.
    for (const auto& entry : store::goalLog(core.db())) {
      if (entry.effectiveDate <= today) goal = entry.pages;
    }
    return goal;
  });

  c.add("goals.set", [&core](const Json& args) -> Json {
    double pages = arg<double>(args, "pages");
    return store::setGoal(core.db(), pages, store::localDay(core.clock()), core.now());
  });
}

}  // namespace tomelin::service
