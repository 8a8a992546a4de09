// The game layer as core commands, and when it is judged. Once the celebration layer has started it
// ("achievements.start"), the core refreshes 2500 ms after the last local change, every minute, and when
// another device's or process's changes arrive; each refresh answers its news on the event
//   "achievement-news"  {achievements, challenges, personalBest, firstRun, result}
// Commands:
//   achievements.start     starts the schedule and answers the first refresh's news
//   achievements.refresh   refreshes now and answers the news (also sent as the event)
//   achievements.state     the result as it stands, without storing anything
//   activity.recordQuiz / recordAidedPage / recordTrainingTarget   the quiz and pace record (a quiz answers
//                                                                  {perfectStreak})
#include <cstdio>
#include <memory>

#include "core/achievements/activity.h"
#include "core/achievements/engine.h"
#include "core/service/commands.h"
#include "core/service/core.h"

namespace tomelin::service {
namespace {

constexpr int64_t kChangeWaitMs = 2500;
constexpr int64_t kRefreshEveryMs = 60'000;

struct GameService : std::enable_shared_from_this<GameService> {
  Core& core;
  achievements::GameEngine engine;
  bool started = false;
  CoreLoop::TimerId changeTimer = 0;
  // The listeners hold the service only weakly and go with the signal and the bus. They are not taken
  // back when the service goes: the core's event bus is destroyed before its commands (and this service
  // with them), so unsubscribing then would touch a bus that is gone.

  explicit GameService(Core& c) : core(c) {}

  // Refreshes, publishes the news and answers it. A failure stores nothing and shows nothing.
  Json refresh() {
    achievements::GameNews news;
    auto result = engine.refresh(core.db(), core.clock(), news);
    Json out = achievements::newsToJson(news, result);
    core.events().publish("achievement-news", out);
    return out;
  }

  void refreshQuietly() {
    try {
      refresh();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Could not update achievements: %s\n", e.what());
    }
  }

  // Each change restarts the wait, so a burst of page writes ends in one refresh.
  void changed() {
    if (changeTimer) core.loop().cancel(changeTimer);
    std::weak_ptr<GameService> weak = weak_from_this();
    changeTimer = core.loop().postDelayed(kChangeWaitMs, [weak] {
      if (auto self = weak.lock()) {
        self->changeTimer = 0;
        self->refreshQuietly();
      }
    });
  }

  void start() {
    if (started) return;
    started = true;
    std::weak_ptr<GameService> weak = weak_from_this();
    core.localChange().onLocalChange([weak, &core = core] {
      core.loop().post([weak] {
        if (auto self = weak.lock()) self->changed();
      });
    });
    core.events().subscribe([weak, &core = core](const std::string& name, const Json& data) {
      if (name != "sync-changed" || !data.is_array()) return;
      bool relevant = false, pages = false;
      for (const auto& t : data) {
        std::string table = t.is_string() ? t.get<std::string>() : "";
        pages |= table == "pages_read";
        relevant |= table == "settings" || table == "books" || table == "pages_read" || table == "highlights" ||
                    table == "reading_time" || table == "focus_time" || table == "goal_log";
      }
      if (!relevant) return;
      core.loop().post([weak, pages] {
        if (auto self = weak.lock()) {
          // Rows that came from elsewhere may have replaced pages in place: the digest starts over.
          if (pages) self->engine.pagesChangedElsewhere();
          self->refreshQuietly();
        }
      });
    });
    core.loop().every(kRefreshEveryMs, [weak] {
      if (auto self = weak.lock()) self->refreshQuietly();
    });
  }
};

std::optional<std::string> optionalText(const Json& args, const char* name) {
  if (!args.contains(name) || !args[name].is_string()) return std::nullopt;
  return args[name].get<std::string>();
}

}  // namespace

void registerAchievementCommands(Core& core) {
  auto service = std::make_shared<GameService>(core);
  auto& c = core.commands();

  c.add("achievements.start", [service](const Json&) -> Json {
    service->start();
    return service->refresh();
  });
  c.add("achievements.refresh", [service](const Json&) -> Json { return service->refresh(); });
  c.add("achievements.state", [service, &core](const Json&) -> Json {
    return achievements::resultToJson(service->engine.evaluate(core.db(), core.clock()));
  });

  c.add("activity.recordQuiz", [&core](const Json& args) -> Json {
    std::optional<double> seconds;
    if (args.contains("seconds") && args["seconds"].is_number()) seconds = args["seconds"].get<double>();
    achievements::recordQuiz(core.db(), core.clock(), arg<int64_t>(args, "correct"), arg<int64_t>(args, "total"),
                             optionalText(args, "bookId"), seconds);
    // The quiz dialog shows the run of perfect quizzes this one belongs to.
    return {{"perfectStreak", achievements::loadActivity(core.db()).perfectStreak}};
  });
  c.add("activity.recordAidedPage", [&core](const Json& args) -> Json {
    std::string mode = arg<std::string>(args, "mode");
    if (mode != "pacer" && mode != "rsvp") throw CommandError("The reading aid must be the pacer or RSVP");
    achievements::recordAidedPage(core.db(), core.clock(), mode, arg<double>(args, "wpm"));
    return true;
  });
  c.add("activity.recordTrainingTarget", [&core](const Json&) -> Json {
    achievements::recordTrainingTarget(core.db(), core.clock());
    return true;
  });
}

}  // namespace tomelin::service
