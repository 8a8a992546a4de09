// When sync runs and what the reader is told about it: one manager per signed-in session runs a sync at
// start, every minute, on demand (window focus, the network coming back, the Sync button) and three seconds
// after a local change; runs never overlap, and a request during a run makes exactly one more run after it.
// It keeps the status (idle, syncing, offline, auth, error) and announces each run's changed tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sync/sync_engine.h"

namespace tomelin::sync {

using Json = nlohmann::json;

inline constexpr const char* kOfflineMessage = "Offline. Your changes are saved here and will sync when you are back online.";
inline constexpr const char* kSignInAgainMessage = "Please sign in again to keep syncing.";

struct SyncStatus {
  std::string state = "idle";  // idle, syncing, offline, auth, error
  std::optional<std::string> lastSyncedAt;
  std::optional<std::string> message;
  std::vector<std::string> skippedFiles;
  Json toJson() const;
};

// Where the manager's work happens: tasks and timers on the core thread, blocking runs on a worker.
class SyncScheduler {
 public:
  using Task = std::function<void()>;
  virtual ~SyncScheduler() = default;
  virtual void post(Task task) = 0;
  virtual uint64_t later(int64_t delayMs, Task task) = 0;
  virtual uint64_t every(int64_t intervalMs, Task task) = 0;
  virtual void cancel(uint64_t id) = 0;
  virtual void background(Task job) = 0;
};

class SyncManager : public std::enable_shared_from_this<SyncManager> {
 public:
  static constexpr int64_t kIntervalMs = 60000;
  static constexpr int64_t kSoonMs = 3000;

  // `runOnce` does one blocking run (the engine with a fresh session); the listeners are called on the core
  // thread with each new status and with the tables each successful run changed.
  SyncManager(SyncScheduler& scheduler, store::LocalChangeSignal& signal, const store::Clock& clock,
              std::function<SyncReport()> runOnce);
  ~SyncManager();

  // Core thread only, like everything below.
  void start();
  void stop();
  bool stopped() const { return stopped_; }
  void requestSync(int64_t delayMs = kSoonMs);
  // Starts a run, or joins the running one (one more run follows it); `done` gets the status after it.
  void syncNow(std::function<void(const SyncStatus&)> done = {});
  const SyncStatus& status() const { return status_; }

  void onStatus(std::function<void(const SyncStatus&)> listener) { statusListeners_.push_back(std::move(listener)); }
  void onChanged(std::function<void(const std::set<std::string>&)> listener) {
    changeListeners_.push_back(std::move(listener));
  }

 private:
  void startRun();
  void finish(std::optional<SyncReport> report, std::optional<SyncError> failure);
  void setStatus(SyncStatus status);

  SyncScheduler& scheduler_;
  store::LocalChangeSignal& signal_;
  const store::Clock& clock_;
  std::function<SyncReport()> runOnce_;
  SyncStatus status_;
  bool running_ = false, runAgain_ = false, stopped_ = true;
  uint64_t interval_ = 0, soon_ = 0;
  std::function<void()> unsubscribe_;
  std::vector<std::function<void(const SyncStatus&)>> waiters_, nextWaiters_;
  std::vector<std::function<void(const SyncStatus&)>> statusListeners_;
  std::vector<std::function<void(const std::set<std::string>&)>> changeListeners_;
};

// "just now", "a minute ago", "<m> min ago", "<h> h ago", "<d> d ago", or "not yet" without a time.
std::string relativeSyncTime(const std::optional<std::string>& iso, int64_t nowMs);

}  // namespace tomelin::sync
