/*
 * Turns clock readings into phase changes and into seconds stored per day, device and kind. The
 * free functions hold the rules: settings and stored states are cleaned on the way in, nextPhase
 * picks what follows, and advance moves a state by a span of time without touching clock or
 * database. FocusTimer::tick measures that span, hands it to advance and collects the result in
 * pending_, from which writeOut moves whole seconds to the table. The controls change the state
 * through setState as well, so the state callback hears of them too.
 */
#include "core/focus/focus_timer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/store/days.h"
#include "core/store/settings.h"

namespace tomelin::focus {

using Json = store::Json;

namespace {

// The lower limit is checked after rounding: 0.6 becomes 1 and is kept, 0.4 becomes 0 and gives
// the fallback.
int64_t normalised(const Json& obj, const char* key, int64_t fallback, int64_t max) {
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_number()) return fallback;
  double d = obj[key].get<double>();
  // Casting a NaN or an infinity to an integer is undefined in C++, so such values must leave
  // first.
  if (!std::isfinite(d)) return fallback;
  // Rounded as the reader's number fields round: halves up.
  int64_t v = static_cast<int64_t>(std::floor(d + 0.5));
  if (v < 1) return fallback;
  return std::min(v, max);
}

}  // namespace

PomodoroSettings normaliseSettings(const Json& json) {
  PomodoroSettings d;
  // Filled by position, so the order must match the fields of PomodoroSettings. With a minimum of
  // 1, no phase has length zero, which the loop in advance needs in order to end.
  return {normalised(json, "focusMinutes", d.focusMinutes, 180), normalised(json, "shortBreakMinutes", d.shortBreakMinutes, 180),
          normalised(json, "longBreakMinutes", d.longBreakMinutes, 180),
          normalised(json, "focusesBeforeLongBreak", d.focusesBeforeLongBreak, 12)};
}

Json settingsToJson(const PomodoroSettings& s) {
  return {{"focusMinutes", s.focusMinutes},
          {"shortBreakMinutes", s.shortBreakMinutes},
          {"longBreakMinutes", s.longBreakMinutes},
          {"focusesBeforeLongBreak", s.focusesBeforeLongBreak}};
}

PomodoroSettings loadSettings(store::StoreHandle& db) { return normaliseSettings(store::getJsonSetting(db, kSettingsKey)); }

// stateToJson stores these names and loadState compares against them; a name changed in one place
// makes stored states load as fresh ones.
const char* phaseName(Phase p) { return p == Phase::Focus ? "focus" : p == Phase::Short ? "short" : "long"; }
const char* phaseLabel(Phase p) { return p == Phase::Focus ? "Focus" : p == Phase::Short ? "Short break" : "Long break"; }
const char* kindOf(Phase p) { return p == Phase::Focus ? "hyper" : "scatter"; }

int64_t phaseLengthMs(Phase p, const PomodoroSettings& s) {
  int64_t minutes = p == Phase::Focus ? s.focusMinutes : p == Phase::Short ? s.shortBreakMinutes : s.longBreakMinutes;
  return minutes * 60'000;
}

TimerState freshState(const PomodoroSettings& s) { return {Phase::Focus, phaseLengthMs(Phase::Focus, s), false, 0}; }

TimerState loadState(const Json& stored, const PomodoroSettings& s) {
  if (!stored.is_object() || !stored.contains("phase") || !stored["phase"].is_string()) return freshState(s);
  std::string name = stored["phase"];
  TimerState t;
  if (name == "focus") t.phase = Phase::Focus;
  else if (name == "short") t.phase = Phase::Short;
  else if (name == "long") t.phase = Phase::Long;
  else return freshState(s);
  int64_t length = phaseLengthMs(t.phase, s);
  t.remainingMs = length;
  if (stored.contains("remainingMs") && stored["remainingMs"].is_number()) {
    double r = stored["remainingMs"].get<double>();
    // Rounded up, so a fraction such as 0.4 ms becomes 1 and a loaded phase has time left. Zero or
    // less keeps the full length set above.
    if (std::isfinite(r) && r > 0) t.remainingMs = std::min(length, static_cast<int64_t>(std::ceil(r)));
  }
  t.running = false;
  if (stored.contains("focusesDone") && stored["focusesDone"].is_number()) {
    double f = stored["focusesDone"].get<double>();
    // At most one below the limit, because nextPhase resets the count on reaching it: with a limit
    // of 4, a stored 9 becomes 3.
    if (std::isfinite(f)) t.focusesDone = std::clamp<int64_t>(static_cast<int64_t>(std::floor(f)), 0, s.focusesBeforeLongBreak - 1);
  }
  return t;
}

Json stateToJson(const TimerState& t) {
  return {{"phase", phaseName(t.phase)}, {"remainingMs", t.remainingMs}, {"running", t.running}, {"focusesDone", t.focusesDone}};
}

// The count grows when a focus phase is left and stays as it is when a break is left. It returns
// to 0 on entering the long break.
TimerState nextPhase(const TimerState& state, const PomodoroSettings& s) {
  TimerState next = state;
  if (state.phase == Phase::Focus) {
    int64_t n = state.focusesDone + 1;
    if (n >= s.focusesBeforeLongBreak) {
      next.phase = Phase::Long;
      next.focusesDone = 0;
    } else {
      next.phase = Phase::Short;
      next.focusesDone = n;
    }
  } else {
    next.phase = Phase::Focus;
  }
  next.remainingMs = phaseLengthMs(next.phase, s);
  return next;  // running carries over: a running timer runs straight on
}

AdvanceResult advance(const TimerState& state, const PomodoroSettings& s, int64_t stepMs, bool active) {
  AdvanceResult r{state, 0, 0, {}};
  if (!state.running || !active || stepMs <= 0) return r;
  // Each round spends the step up to the end of the current phase. With 300 ms of focus left and a
  // step of 1000, 300 go to hyper, the short break begins and 700 go to scatter.
  while (stepMs > 0) {
    int64_t take = std::min(stepMs, r.state.remainingMs);
    (r.state.phase == Phase::Focus ? r.hyperMs : r.scatterMs) += take;
    stepMs -= take;
    r.state.remainingMs -= take;
    if (r.state.remainingMs <= 0) {
      TimerState next = nextPhase(r.state, s);
      r.ended.push_back({r.state.phase, next.phase});
      r.state = next;
    }
  }
  return r;
}

void addFocusTime(store::StoreHandle& db, const std::string& day, const std::string& deviceId, const std::string& kind,
                  int64_t seconds, const std::string& now) {
  if (seconds <= 0) return;
  // One row per day, device and kind: a second write of 5 s onto a stored 30 gives 35, so callers
  // pass the increase and not a total.
  db.execute(
      "INSERT INTO focus_time (local_date, device_id, kind, seconds, updated_at) VALUES ($1, $2, $3, $4, $5) "
      "ON CONFLICT (local_date, device_id, kind) DO UPDATE SET seconds = seconds + excluded.seconds, "
      "updated_at = excluded.updated_at",
      {day, deviceId, kind, seconds, now});
}

// ---- the timer ----

FocusTimer::FocusTimer(store::StoreHandle& db, const store::Clock& clock, PomodoroSettings settings, TimerState state,
                       std::string deviceId, Callbacks callbacks)
    : db_(db), clock_(clock), settings_(settings), state_(state), deviceId_(std::move(deviceId)), callbacks_(std::move(callbacks)) {}

void FocusTimer::setState(const TimerState& next) {
  state_ = next;
  if (callbacks_.onState) callbacks_.onState(state_);
}

void FocusTimer::addPending(const std::string& kind, int64_t ms) {
  if (ms > 0) pending_[{store::localDay(clock_), kind}] += ms;
}

void FocusTimer::tick() {
  int64_t now = clock_.monotonicMs();
  // Without an earlier reading there is nothing to measure from, so the first tick counts 0.
  int64_t step = lastTick_ ? std::min(now - *lastTick_, kMaxStepMs) : 0;
  lastTick_ = now;
  AdvanceResult r = advance(state_, settings_, step, active_);
  // Stopped, inactive or zero steps end here, after lastTick_ has moved on, so idle time is not
  // counted later.
  if (r.state == state_) return;
  // Split by the local day of this tick, so time across midnight lands on both days.
  addPending("hyper", r.hyperMs);
  addPending("scatter", r.scatterMs);
  setState(r.state);
  for (const auto& end : r.ended)
    if (callbacks_.onPhaseEnd) callbacks_.onPhaseEnd(end);
  countedMs_ += step;
  // A phase end writes early and also restarts the 30 s count.
  if (countedMs_ >= kWriteEveryMs || !r.ended.empty()) {
    countedMs_ = 0;
    writeOut();
  }
}

void FocusTimer::setWindowActive(bool active) {
  active_ = active;
  // Time in the background never counts, not even the part of a second before coming back.
  lastTick_ = clock_.monotonicMs();
}

void FocusTimer::start() {
  if (state_.running) return;
  // Measuring begins at the start, so the time stopped before it is left out.
  lastTick_ = clock_.monotonicMs();
  TimerState next = state_;
  next.running = true;
  setState(next);
}

void FocusTimer::pause() {
  if (state_.running) {
    TimerState next = state_;
    next.running = false;
    setState(next);
  }
  // Runs for a stopped timer too, so close also writes time left pending by an earlier failure.
  writeOut();
}

// Leaves the phase without counting its remainder or calling onPhaseEnd. A skipped focus phase
// still adds to focusesDone.
void FocusTimer::skip() {
  setState(nextPhase(state_, settings_));
  writeOut();
}

void FocusTimer::reset() {
  setState(freshState(settings_));
  writeOut();
}

void FocusTimer::adjust(int64_t ms) {
  int64_t length = phaseLengthMs(state_.phase, settings_);
  // Kept between one second and the phase length.
  int64_t wanted = ms > length ? length : std::max<int64_t>(1000, ms);
  int64_t spent = state_.remainingMs - wanted;
  if (spent > 0) addPending(kindOf(state_.phase), spent);
  TimerState next = state_;
  next.remainingMs = wanted;
  setState(next);
  writeOut();
}

void FocusTimer::close() {
  pause();
}

void FocusTimer::writeOut() {
  std::string now = store::nowIso(clock_);
  for (auto& [key, ms] : pending_) {
    if (ms < 1000) continue;
    int64_t seconds = ms / 1000;
    try {
      addFocusTime(db_, key.first, deviceId_, key.second, seconds, now);
      // Subtracted after the write has succeeded: 1500 ms store 1 s and leave 500, while an
      // exception leaves the whole 1500 for the next try.
      ms -= seconds * 1000;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Could not save focus time: %s\n", e.what());
    }
  }
  std::erase_if(pending_, [](const auto& entry) { return entry.second <= 0; });
}

}  // namespace tomelin::focus
