// The reading tracker and the statistics as core commands. One tracker is open at a time (the open
// reader); it ticks on the core loop every second and tells the reader what happened through events:
//   "tracker-status"   {bookId, remainingMs}     the countdown (remainingMs null: nothing can count)
//   "tracker-credit"   {bookId, pages}           pages newly counted
//   "tracker-finished" {bookId, firstFinish}     the last page counted; firstFinish when the book had no
//                                                finished_at when it was opened
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/library/formats/plain_text_book.h"

#include "core/progress/stats.h"
#include "core/progress/tracker.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/service/file_commands.h"
#include "core/store/days.h"
#include "core/store/ids.h"
#include "core/store/queries.h"
#include "core/store/settings.h"

namespace tomelin::service {
namespace {

constexpr const char* kTrackerUnavailable =
    "Your reading progress for this book couldn’t be loaded, so the pages you read now wouldn’t count. "
    "Try opening the book again.";

using progress::PageInfo;
using progress::ReadingTracker;

struct TrackerService {
  Core& core;
  store::AdvancedClock clock;
  std::unique_ptr<ReadingTracker> tracker;
  CoreLoop::TimerId timer = 0;
  // The window activity outlives one opening: the reader may report it before the tracker is open.
  bool windowActive = true;
  // The open book has no text of its own (an empty text file shows only the program's notice): none of
  // its pages count, so no countdown starts.
  bool nothingToCount = false;

  // Cleared when the service goes, so that a last flush at shutdown sends no events.
  std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);

  explicit TrackerService(Core& c) : core(c), clock(c.clock()) {}

  // The core is shutting down with a book open (its loop has already stopped): the opening's last pages
  // and the writes still waiting are saved now.
  ~TrackerService() {
    *live = false;
    if (tracker) tracker->dispose();
  }

  void close() {
    if (timer) core.loop().cancel(timer);
    timer = 0;
    if (tracker) tracker->dispose();
    tracker.reset();
  }

  ReadingTracker& open() {
    if (!tracker) throw CommandError("No book is open in the reader");
    return *tracker;
  }
};

PageInfo pageInfoFrom(const Json& args) {
  PageInfo info;
  info.start = arg<int64_t>(args, "start");
  info.end = arg<int64_t>(args, "end");
  info.display = argOr<int64_t>(args, "display", info.start);
  info.total = arg<int64_t>(args, "total");
  info.turn = argOr<int>(args, "turn", 0);
  if (info.turn != 1 && info.turn != -1) info.turn = 0;
  info.atEnd = argOr<bool>(args, "atEnd", false);
  return info;
}

// Whether a stored book is a text file without any text. A file that cannot be read is left to the reader,
// which says so.
bool isEmptyTextBook(Core& core, const std::optional<Json>& book) {
  if (!book || book->value("format", "") != "txt" || !(*book)["stored_path"].is_string()) return false;
  try {
    std::ifstream in(resolveDataPath(core.dataFolder(), (*book)["stored_path"].get<std::string>()), std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return library::plainTextIsEmpty(bytes);
  } catch (const std::exception&) {
    return false;
  }
}

Json statusJson(const std::string& bookId, std::optional<int64_t> remaining) {
  return {{"bookId", bookId}, {"remainingMs", remaining ? Json(*remaining) : Json(nullptr)}};
}

void registerTrackerCommands(Core& core) {
  auto service = std::make_shared<TrackerService>(core);
  auto& c = core.commands();

  c.add("tracker.open", [&core, service](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    bool openingEligible = argOr<bool>(args, "openingEligible", true);
    service->close();
    auto book = store::getBook(core.db(), bookId);
    bool firstFinish = !book || !book->contains("finished_at") || (*book)["finished_at"].is_null();
    service->nothingToCount = isEmptyTextBook(core, book);

    progress::TrackerCallbacks callbacks;
    EventBus& events = core.events();
    auto live = service->live;
    callbacks.onCredit = [&events, live, bookId](int64_t n) {
      if (*live) events.publish("tracker-credit", {{"bookId", bookId}, {"pages", n}});
    };
    callbacks.onStatus = [&events, live, bookId](std::optional<int64_t> remaining) {
      if (*live) events.publish("tracker-status", statusJson(bookId, remaining));
    };
    callbacks.onFinished = [&events, live, bookId, firstFinish] {
      if (*live) events.publish("tracker-finished", {{"bookId", bookId}, {"firstFinish", firstFinish}});
    };
    try {
      service->tracker = std::make_unique<ReadingTracker>(
          core.db(), service->clock, bookId, openingEligible, std::move(callbacks),
          [&core, live](std::function<void()> write) {
            // At shutdown the loop is gone; dispose runs the waiting writes itself.
            if (*live) core.loop().post(std::move(write));
          });
    } catch (const std::exception& e) {
      // Reading on would lose every page of the opening: the book does not open.
      std::fprintf(stderr, "Could not start the reading tracker: %s\n", e.what());
      throw CommandError(kTrackerUnavailable);
    }
    service->tracker->setWindowActive(service->windowActive);
    std::weak_ptr<TrackerService> weak = service;
    service->timer = core.loop().every(progress::kTickIntervalMs, [weak] {
      if (auto s = weak.lock(); s && s->tracker) s->tracker->tick();
    });
    return {{"bookId", bookId}, {"deviceId", service->tracker->deviceId()}};
  });

  c.add("tracker.page", [service](const Json& args) -> Json {
    ReadingTracker& tracker = service->open();
    if (service->nothingToCount) return {{"canCount", false}};
    return {{"canCount", tracker.onPage(pageInfoFrom(args))}};
  });
  c.add("tracker.activity", [service](const Json&) -> Json {
    if (service->tracker) service->tracker->activity();
    return true;
  });
  c.add("tracker.visibility", [service](const Json& args) -> Json {
    service->windowActive = arg<bool>(args, "active");
    if (service->tracker) service->tracker->setWindowActive(service->windowActive);
    return true;
  });
  c.add("tracker.pause", [service](const Json& args) -> Json {
    if (service->tracker) service->tracker->setPaused(arg<bool>(args, "paused"));
    return true;
  });
  c.add("tracker.markRead", [service](const Json&) -> Json {
    ReadingTracker& tracker = service->open();
    if (!service->nothingToCount) tracker.markScreenRead();
    return true;
  });
  c.add("tracker.tick", [service](const Json&) -> Json {
    if (service->tracker) service->tracker->tick();
    return true;
  });
  c.add("tracker.status", [service](const Json&) -> Json {
    if (!service->tracker) return nullptr;
    return statusJson(service->tracker->bookId(), service->tracker->status());
  });
  if (const char* testClock = std::getenv("TOMELIN_TEST_CLOCK"); testClock && std::string(testClock) == "1") {
    // Lets the tracker's time pass in one-second ticks, as the real timer would.
    c.add("tracker.advanceClock", [service](const Json& args) -> Json {
      int64_t ms = arg<int64_t>(args, "ms");
      for (int64_t done = 0; done < ms; done += progress::kTickIntervalMs) {
        service->clock.advance(std::min(progress::kTickIntervalMs, ms - done));
        if (service->tracker) service->tracker->tick();
      }
      return true;
    });
  }
  // Answers once every write of the opening has finished.
  c.add("tracker.close", [service](const Json& args) -> Json {
    std::string bookId = argOr<std::string>(args, "bookId", "");
    if (service->tracker && (bookId.empty() || bookId == service->tracker->bookId())) service->close();
    return true;
  });
}

void registerStatsCommands(Core& core) {
  auto& c = core.commands();
  auto today = [&core] { return store::localDay(core.clock()); };

  c.add("stats.snapshot", [&core, today](const Json&) -> Json {
    return progress::snapshotToJson(progress::loadSnapshot(core.db(), today()));
  });
  // The library's daily goal pill: pages today, the goal in force and the current streak.
  c.add("stats.badge", [&core, today](const Json&) -> Json {
    auto s = progress::loadSnapshot(core.db(), today());
    return {{"pagesToday", s.pagesToday},
            {"goal", s.goal ? Json(*s.goal) : Json(nullptr)},
            {"streak", s.streak.current},
            {"goalMet", s.goal.has_value() && s.pagesToday >= *s.goal}};
  });
  c.add("stats.pace", [&core, today](const Json& args) -> Json {
    return progress::bookPaceToJson(progress::loadBookPace(core.db(), today(), argOr<int64_t>(args, "limit", 8)));
  });
  c.add("stats.retainTime", [&core, today](const Json&) -> Json {
    return progress::retainTimeToJson(progress::loadRetainTime(core.db(), today(), core.now()));
  });
  c.add("stats.recordRetainTime", [&core, today](const Json& args) -> Json {
    std::string device = store::ensureDeviceId(core.db(), store::randomUuid, core.now());
    progress::recordRetainTime(core.db(), device, today(), arg<double>(args, "seconds"), core.now());
    return true;
  });
  c.add("stats.niceScale", [](const Json& args) -> Json {
    auto scale = progress::niceScale(arg<double>(args, "value"), argOr<int>(args, "steps", 4));
    return {{"max", scale.max}, {"step", scale.step}, {"ticks", scale.ticks}};
  });
  c.add("goals.history", [&core](const Json&) -> Json {
    Json out = Json::array();
    for (const auto& g : store::goalLog(core.db())) out.push_back({{"effectiveDate", g.effectiveDate}, {"pages", g.pages}});
    return out;
  });
  // The goal milestones a batch of new pages crossed; only the highest is shown.
  c.add("goals.milestones", [](const Json& args) -> Json {
    std::optional<int64_t> goal;
    if (args.contains("goal") && args["goal"].is_number()) goal = args["goal"].get<int64_t>();
    auto crossed = progress::goalMilestones(arg<int64_t>(args, "before"), arg<int64_t>(args, "after"), goal);
    return {{"crossed", crossed}, {"highest", crossed.empty() ? Json(nullptr) : Json(crossed.back())}};
  });
}

}  // namespace

void registerProgressCommands(Core& core) {
  registerTrackerCommands(core);
  registerStatsCommands(core);
}

}  // namespace tomelin::service
