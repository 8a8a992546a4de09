// The Pomodoro focus timer: focus phases ("Hyperfocus") alternate with short breaks and, after a set
// number of focus phases, a long break ("Scatterfocus"). Time counts only while the timer runs and the
// window is active; it is kept per local day and kind and written to `focus_time` at most every 30 s of
// counted time or at a phase end. The phase rules are pure functions; FocusTimer adds the clock and the
// writes. Drawing the timer and playing its chime are the user interface's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::focus {

struct PomodoroSettings {
  int64_t focusMinutes = 25, shortBreakMinutes = 5, longBreakMinutes = 15, focusesBeforeLongBreak = 4;
};

enum class Phase { Focus, Short, Long };

struct TimerState {
  Phase phase = Phase::Focus;
  int64_t remainingMs = 0;
  bool running = false;
  int64_t focusesDone = 0;
  bool operator==(const TimerState&) const = default;
};

struct PhaseEnd {
  Phase ended, next;
};

struct AdvanceResult {
  TimerState state;
  int64_t hyperMs = 0, scatterMs = 0;
  std::vector<PhaseEnd> ended;
};

inline constexpr int64_t kTickMs = 1000;
inline constexpr int64_t kMaxStepMs = 2000;
inline constexpr int64_t kWriteEveryMs = 30'000;
inline constexpr const char* kSettingsKey = "pomodoro_settings";
inline constexpr const char* kReminderKey = "pomodoro_open_reminder";

// Each value rounded; not a finite number or below 1 → its default; above its maximum → the maximum.
PomodoroSettings normaliseSettings(const store::Json& json);
store::Json settingsToJson(const PomodoroSettings& s);
PomodoroSettings loadSettings(store::StoreHandle& db);

const char* phaseName(Phase p);   // "focus", "short", "long"
const char* phaseLabel(Phase p);  // "Focus", "Short break", "Long break"
const char* kindOf(Phase p);      // "hyper" or "scatter"
int64_t phaseLengthMs(Phase p, const PomodoroSettings& s);

TimerState freshState(const PomodoroSettings& s);
// A stored state against the settings: always stopped, the time left at most the phase length.
TimerState loadState(const store::Json& stored, const PomodoroSettings& s);
store::Json stateToJson(const TimerState& state);

TimerState nextPhase(const TimerState& state, const PomodoroSettings& s);
// Moves a running timer on by stepMs while the window is active; the time spent per kind and the phases
// that ended on the way.
AdvanceResult advance(const TimerState& state, const PomodoroSettings& s, int64_t stepMs, bool active);

// Adds seconds of one kind to a local day for this device (nothing for 0 or less).
void addFocusTime(store::StoreHandle& db, const std::string& day, const std::string& deviceId, const std::string& kind,
                  int64_t seconds, const std::string& now);

class FocusTimer {
 public:
  struct Callbacks {
    std::function<void(const TimerState&)> onState;  // every change of the state (to keep it for the next opening)
    std::function<void(const PhaseEnd&)> onPhaseEnd;
  };

  FocusTimer(store::StoreHandle& db, const store::Clock& clock, PomodoroSettings settings, TimerState state,
             std::string deviceId, Callbacks callbacks);

  // Called every second: counts the time since the previous tick (at most 2 s, so a sleep of the
  // computer counts almost nothing).
  void tick();
  void setWindowActive(bool active);

  void start();
  void pause();
  void skip();
  void reset();
  // Sets the time left in this phase; lowering it counts the difference as time already spent.
  void adjust(int64_t ms);
  // The reader closes: stopped and written out.
  void close();

  const TimerState& state() const { return state_; }
  const PomodoroSettings& settings() const { return settings_; }
  bool ticking() const { return state_.running && active_; }
  bool fresh() const { return state_ == freshState(settings_); }
  // Writes every pending entry of at least a second; what is left (and anything that failed) stays pending.
  void writeOut();
  const std::map<std::pair<std::string, std::string>, int64_t>& pending() const { return pending_; }

 private:
  void setState(const TimerState& next);
  void addPending(const std::string& kind, int64_t ms);

  store::StoreHandle& db_;
  const store::Clock& clock_;
  PomodoroSettings settings_;
  TimerState state_;
  std::string deviceId_;
  Callbacks callbacks_;
  bool active_ = true;
  std::optional<int64_t> lastTick_;
  int64_t countedMs_ = 0;
  std::map<std::pair<std::string, std::string>, int64_t> pending_;  // (local day, kind) → ms
};

}  // namespace tomelin::focus
