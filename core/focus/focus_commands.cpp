// The focus timer as core commands. One timer runs while a reader is open; it ticks on the core loop
// every second and tells the reader what happened through events:
//   "pomodoro-state"      the timer's view (after every change): {state, ticking, fresh, settings}
//   "pomodoro-phase-end"  {ended, next, settings}
// The user interface keeps the state it is sent (local storage) and hands it back when a reader opens.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/focus/focus_timer.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/ids.h"
#include "core/store/settings.h"

namespace tomelin::service {
namespace {

using focus::FocusTimer;

struct FocusService {
  Core& core;
  store::AdvancedClock clock;
  std::unique_ptr<FocusTimer> timer;
  CoreLoop::TimerId tickTimer = 0;
  bool windowActive = true;
  std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);

  explicit FocusService(Core& c) : core(c), clock(c.clock()) {}
  ~FocusService() {
    *live = false;
    if (timer) timer->close();
  }

  Json view() const {
    if (!timer) return nullptr;
    return {{"state", focus::stateToJson(timer->state())},
            {"ticking", timer->ticking()},
            {"fresh", timer->fresh()},
            {"settings", focus::settingsToJson(timer->settings())}};
  }

  FocusTimer& open() {
    if (!timer) throw CommandError("The Pomodoro timer is not open");
    return *timer;
  }

  void close() {
    if (tickTimer) core.loop().cancel(tickTimer);
    tickTimer = 0;
    if (timer) timer->close();
    timer.reset();
  }
};

const char* phaseFrom(focus::Phase p) { return focus::phaseName(p); }

}  // namespace

void registerFocusCommands(Core& core) {
  auto service = std::make_shared<FocusService>(core);
  auto& c = core.commands();

  // Opens the timer for a reader: the settings as stored now, the state the reader kept from last time.
  c.add("pomodoro.open", [&core, service](const Json& args) -> Json {
    service->close();
    auto settings = focus::loadSettings(core.db());
    auto state = focus::loadState(args.value("state", Json()), settings);
    std::string device = store::ensureDeviceId(core.db(), store::randomUuid, core.now());
    EventBus& events = core.events();
    auto live = service->live;
    FocusTimer::Callbacks callbacks;
    std::weak_ptr<FocusService> weak = service;
    callbacks.onState = [&events, live, weak](const focus::TimerState&) {
      if (!*live) return;
      if (auto s = weak.lock(); s && s->timer) events.publish("pomodoro-state", s->view());
    };
    callbacks.onPhaseEnd = [&events, live, settings](const focus::PhaseEnd& end) {
      if (*live)
        events.publish("pomodoro-phase-end",
                       {{"ended", phaseFrom(end.ended)}, {"next", phaseFrom(end.next)}, {"settings", focus::settingsToJson(settings)}});
    };
    service->timer = std::make_unique<FocusTimer>(core.db(), service->clock, settings, state, device, std::move(callbacks));
    service->timer->setWindowActive(service->windowActive);
    service->tickTimer = core.loop().every(focus::kTickMs, [weak] {
      if (auto s = weak.lock(); s && s->timer) s->timer->tick();
    });
    Json out = service->view();
    out["reminder"] = store::getBoolSetting(core.db(), focus::kReminderKey);
    return out;
  });
  c.add("pomodoro.status", [service](const Json&) -> Json { return service->view(); });
  c.add("pomodoro.start", [service](const Json&) -> Json {
    service->open().start();
    return service->view();
  });
  c.add("pomodoro.pause", [service](const Json&) -> Json {
    service->open().pause();
    return service->view();
  });
  c.add("pomodoro.skip", [service](const Json&) -> Json {
    service->open().skip();
    return service->view();
  });
  c.add("pomodoro.reset", [service](const Json&) -> Json {
    service->open().reset();
    return service->view();
  });
  c.add("pomodoro.adjust", [service](const Json& args) -> Json {
    double ms = arg<double>(args, "ms");
    if (!std::isfinite(ms)) throw CommandError("The time left must be a number");
    service->open().adjust(static_cast<int64_t>(std::llround(ms)));
    return service->view();
  });
  c.add("pomodoro.visibility", [&core, service](const Json& args) -> Json {
    service->windowActive = arg<bool>(args, "active");
    if (service->timer) {
      service->timer->setWindowActive(service->windowActive);
      // The state is unchanged, but whether it ticks is not: the button shows "paused".
      core.events().publish("pomodoro-state", service->view());
      return service->view();
    }
    return nullptr;
  });
  c.add("pomodoro.close", [service](const Json&) -> Json {
    service->close();
    return true;
  });

  c.add("pomodoro.settings", [&core](const Json&) -> Json {
    Json out = focus::settingsToJson(focus::loadSettings(core.db()));
    out["reminder"] = store::getBoolSetting(core.db(), focus::kReminderKey);
    return out;
  });
  // Stores the normalised record ({} stores the defaults); answers what was stored.
  c.add("pomodoro.saveSettings", [&core](const Json& args) -> Json {
    auto settings = focus::normaliseSettings(args.value("settings", Json::object()));
    store::putSetting(core.db(), focus::kSettingsKey, focus::settingsToJson(settings).dump(), core.now());
    return focus::settingsToJson(settings);
  });
  c.add("pomodoro.setReminder", [&core](const Json& args) -> Json {
    store::putBoolSetting(core.db(), focus::kReminderKey, arg<bool>(args, "on"), core.now());
    return true;
  });

  if (const char* testClock = std::getenv("TOMELIN_TEST_CLOCK"); testClock && std::string(testClock) == "1") {
    // Lets the timer's time pass in one-second ticks, as the real loop would.
    c.add("pomodoro.advanceClock", [service](const Json& args) -> Json {
      int64_t ms = arg<int64_t>(args, "ms");
      for (int64_t done = 0; done < ms; done += focus::kTickMs) {
        service->clock.advance(std::min(focus::kTickMs, ms - done));
        if (service->timer) service->timer->tick();
      }
      return service->view();
    });
  }
}

}  // namespace tomelin::service
