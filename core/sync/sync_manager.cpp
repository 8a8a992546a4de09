/*
 * Turns timer ticks, local changes and direct calls into runs of `runOnce_` on a worker, one at a
 * time. A trigger ends in `syncNow`, which either begins a run through `startRun` or flags a
 * follow-up; the worker posts its outcome back to `finish`, which updates the status, informs
 * listeners and waiters, and starts the follow-up. The fields have no lock, because state changes
 * happen on the core thread. The manager must be owned by a `shared_ptr`, since its callbacks take
 * weak or shared references to it.
 */
#include "core/sync/sync_manager.h"

#include <cmath>
#include <iostream>

#include "core/store/days.h"

namespace tomelin::sync {

Json SyncStatus::toJson() const {
  return Json{{"state", state},
              {"lastSyncedAt", lastSyncedAt ? Json(*lastSyncedAt) : Json()},
              {"message", message ? Json(*message) : Json()},
              {"skippedFiles", skippedFiles}};
}

SyncManager::SyncManager(SyncScheduler& scheduler, store::LocalChangeSignal& signal, const store::Clock& clock,
                         std::function<SyncReport()> runOnce)
    : scheduler_(scheduler), signal_(signal), clock_(clock), runOnce_(std::move(runOnce)) {}

SyncManager::~SyncManager() {
  // Without this the signal would keep a callback for a manager that is gone. Timers need no such
  // care here: their weak pointer no longer locks, so they do nothing.
  if (unsubscribe_) unsubscribe_();
}

void SyncManager::start() {
  if (!stopped_) return;
  stopped_ = false;
  std::weak_ptr<SyncManager> self = weak_from_this();
  interval_ = scheduler_.every(kIntervalMs, [self] {
    if (auto m = self.lock()) m->syncNow();
  });
  // The signal may be raised on any thread; the request itself is made on the core thread.
  SyncScheduler* scheduler = &scheduler_;
  // Captures the scheduler rather than locking the manager here, so the last reference can't be
  // dropped, and the destructor run, on the notifying thread.
  unsubscribe_ = signal_.onLocalChange([self, scheduler] {
    scheduler->post([self] {
      if (auto m = self.lock()) m->requestSync();
    });
  });
}

void SyncManager::stop() {
  stopped_ = true;
  if (interval_) scheduler_.cancel(interval_);
  if (soon_) scheduler_.cancel(soon_);
  // Zero stands for "no timer" in both fields, so the scheduler must never hand out 0 as an id.
  interval_ = soon_ = 0;
  if (unsubscribe_) unsubscribe_();
  unsubscribe_ = nullptr;
}

void SyncManager::requestSync(int64_t delayMs) {
  // A pending timer absorbs later requests and isn't pushed back: changes at 0 s and 2 s give one
  // run at 3 s.
  if (stopped_ || soon_) return;
  std::weak_ptr<SyncManager> self = weak_from_this();
  soon_ = scheduler_.later(delayMs, [self] {
    if (auto m = self.lock()) {
      // Cleared before the run, so a change made during it can set a new timer.
      m->soon_ = 0;
      m->syncNow();
    }
  });
}

void SyncManager::syncNow(std::function<void(const SyncStatus&)> done) {
  if (running_) {
    runAgain_ = true;
    // Kept apart from `waiters_`, as the current run may already have passed the data this caller
    // wants synced.
    if (done) nextWaiters_.push_back(std::move(done));
    return;
  }
  if (done) waiters_.push_back(std::move(done));
  startRun();
}

void SyncManager::startRun() {
  running_ = true;
  SyncStatus syncing = status_;
  syncing.state = "syncing";
  syncing.message.reset();
  setStatus(syncing);
  // A strong reference, unlike the timers' weak ones: the manager lives until the outcome has been
  // delivered.
  auto self = shared_from_this();
  scheduler_.background([self] {
    std::optional<SyncReport> report;
    std::optional<SyncError> failure;
    try {
      report = self->runOnce_();
    } catch (const SyncError& e) {
      failure = e;
    } catch (const std::exception& e) {
      failure = SyncError(ErrorKind::server, e.what());
    }
    self->scheduler_.post([self, report = std::move(report), failure = std::move(failure)]() mutable {
      self->finish(std::move(report), std::move(failure));
    });
  });
}

void SyncManager::finish(std::optional<SyncReport> report, std::optional<SyncError> failure) {
  running_ = false;
  // Starts from the current status, so a failed run keeps the last sync time and skipped files of
  // the last success.
  SyncStatus next = status_;
  if (report) {
    next.state = "idle";
    next.lastSyncedAt = store::isoFromMs(clock_.nowMs());
    next.message.reset();
    next.skippedFiles = report->skippedFiles;
  } else if (failure->kind() == ErrorKind::network) {
    next.state = "offline";
    next.message = kOfflineMessage;
  } else if (failure->kind() == ErrorKind::auth) {
    next.state = "auth";
    next.message = kSignInAgainMessage;
  } else {
    std::cerr << "Sync problem: " << failure->what() << "\n";
    next.state = "error";
    next.message = failure->what();
  }
  setStatus(next);
  if (report && !report->changed.empty())
    for (auto& l : changeListeners_) l(report->changed);
  auto waiters = std::move(waiters_);
  waiters_ = std::move(nextWaiters_);
  nextWaiters_.clear();
  for (auto& w : waiters) w(status_);
  if (runAgain_ && !stopped_) {
    runAgain_ = false;
    startRun();
  } else if (!waiters_.empty()) {
    // A stopped manager runs no more: those who waited for the follow-up hear the last status.
    auto rest = std::move(waiters_);
    waiters_.clear();
    runAgain_ = false;
    for (auto& w : rest) w(status_);
  }
}

void SyncManager::setStatus(SyncStatus status) {
  status_ = std::move(status);
  for (auto& l : statusListeners_) l(status_);
}

std::string relativeSyncTime(const std::optional<std::string>& iso, int64_t nowMs) {
  if (!iso) return "not yet";
  static const store::TimeZone utc("UTC");
  auto then = store::parseIso(*iso, utc);
  if (!then) return "not yet";
  // A time in the future counts as 0 seconds. Rounding comes before the limits: 19,500 ms becomes
  // 20 s and so reads "a minute ago".
  int64_t seconds = std::max<int64_t>(0, std::llround(static_cast<double>(nowMs - *then) / 1000.0));
  if (seconds < 20) return "just now";
  if (seconds < 90) return "a minute ago";
  int64_t minutes = std::llround(seconds / 60.0);
  if (minutes < 60) return std::to_string(minutes) + " min ago";
  // Each unit is rounded from the one before: 3570 s is 59.5 min, rounded to 60, which gives "1 h
  // ago".
  int64_t hours = std::llround(minutes / 60.0);
  if (hours < 24) return std::to_string(hours) + " h ago";
  return std::to_string(std::llround(hours / 24.0)) + " d ago";
}

}  // namespace tomelin::sync
