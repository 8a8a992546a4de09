/*
 * Drives the sync manager through a hand-moved scheduler, so timing, overlap and failures are
 * checked without real threads or waiting. `Fixture` wires a manager to that scheduler, a fake
 * clock and a replaceable run, then counts runs and records states. A test triggers a sync, moves
 * time with `advance` if a timer is involved, and calls `finishJobs` to run the queued work and
 * deliver its outcome. The last two tests need no manager: they check the relative time text and
 * the sorting of errors into kinds.
 */
#include "core/sync/sync_manager.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "core/store/days.h"

namespace tomelin::sync {
namespace {

// The core thread and its timers, moved by hand.
class ManualScheduler final : public SyncScheduler {
 public:
  void post(Task task) override { tasks_.push_back(std::move(task)); }
  uint64_t later(int64_t delayMs, Task task) override { return add(delayMs, 0, std::move(task)); }
  uint64_t every(int64_t intervalMs, Task task) override { return add(intervalMs, intervalMs, std::move(task)); }
  void cancel(uint64_t id) override { timers_.erase(id); }
  // A worker that runs the job when the test says so.
  void background(Task job) override { jobs_.push_back(std::move(job)); }

  void drain() {
    // Tasks posted by a task are run too. Each is taken off the queue before it is called, because
    // the call may add to the queue.
    while (!tasks_.empty()) {
      auto t = std::move(tasks_.front());
      tasks_.pop_front();
      t();
    }
  }
  // Runs the waiting blocking jobs and what they post back.
  void finishJobs() {
    while (!jobs_.empty()) {
      auto j = std::move(jobs_.front());
      jobs_.pop_front();
      j();
      // Draining after each job delivers its outcome at once. A follow-up run started by that
      // outcome lands in `jobs_` and is picked up by this same loop, so one call can complete
      // several runs.
      drain();
    }
  }
  // Fires due timers in time order and sets `now_` to each due time first, so a timer added by a
  // task counts from that moment and may still fire within the same call. With a 60,000 ms
  // interval set at 0, advancing by 120,000 fires it at 60,000 and at 120,000.
  void advance(int64_t ms) {
    int64_t until = now_ + ms;
    for (;;) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= until && (next == timers_.end() || it->second.due < next->second.due)) next = it;
      if (next == timers_.end()) break;
      now_ = next->second.due;
      // Copied, because the timer's entry may be erased before the task is called, or by the task
      // itself through `cancel`.
      Task task = next->second.task;
      if (next->second.interval) next->second.due += next->second.interval;
      else timers_.erase(next);
      task();
      drain();
    }
    now_ = until;
  }
  size_t pendingJobs() const { return jobs_.size(); }

 private:
  struct Timer {
    // An interval of 0 marks a timer that fires once.
    int64_t due, interval;
    Task task;
  };
  uint64_t add(int64_t delay, int64_t interval, Task task) {
    // The increment comes first, so ids begin at 1 and never clash with the manager's 0 for "no
    // timer".
    timers_[++nextId_] = {now_ + delay, interval, std::move(task)};
    return nextId_;
  }
  std::deque<Task> tasks_, jobs_;
  std::map<uint64_t, Timer> timers_;
  uint64_t nextId_ = 0;
  int64_t now_ = 0;
};

struct Fixture {
  ManualScheduler scheduler;
  store::LocalChangeSignal signal;
  store::FakeClock clock{1'800'000'000'000};
  int runs = 0;
  // Looked up again at each run, so a test can replace it between runs.
  std::function<SyncReport()> behaviour = [] { return SyncReport{}; };
  // Declared after the scheduler, signal and clock, since the manager keeps references to them:
  // they are built before it, and the fixture lets go of it before they are destroyed.
  std::shared_ptr<SyncManager> manager = std::make_shared<SyncManager>(scheduler, signal, clock, [this] {
    ++runs;
    // The run's own writes are made quietly and schedule nothing.
    signal.runQuietly([&] { signal.notifyLocalChange(); });
    return behaviour();
  });
  std::vector<std::string> states;
  Fixture() {
    manager->onStatus([this](const SyncStatus& s) { states.push_back(s.state); });
  }
};

TEST(SyncManager, LocalChangesBringOneRunThreeSecondsLaterAndTheRunsOwnWritesNone) {
  Fixture f;
  f.manager->start();
  for (int i = 0; i < 5; ++i) f.signal.notifyLocalChange();
  // The notifications have only posted tasks so far; draining makes the requests. The first sets
  // the timer at 3000 ms and the other four find it pending.
  f.scheduler.drain();
  f.scheduler.advance(2999);
  EXPECT_EQ(f.scheduler.pendingJobs(), 0u);
  f.scheduler.advance(1);
  f.scheduler.finishJobs();
  EXPECT_EQ(f.runs, 1);
  // Moves on to 9000 ms, far enough for a timer set by the run's own write to show up as a second
  // run.
  f.scheduler.advance(SyncManager::kSoonMs * 2);
  f.scheduler.finishJobs();
  EXPECT_EQ(f.runs, 1);
  // The interval runs it every minute.
  f.scheduler.advance(SyncManager::kIntervalMs);
  // Time went from 9000 to 69,000 ms and passed the interval's 60,000 mark once, hence a single
  // extra run.
  f.scheduler.finishJobs();
  EXPECT_EQ(f.runs, 2);
  // Stopped: nothing more.
  f.manager->stop();
  f.signal.notifyLocalChange();
  f.scheduler.drain();
  f.scheduler.advance(SyncManager::kIntervalMs * 2);
  f.scheduler.finishJobs();
  EXPECT_EQ(f.runs, 2);
}

TEST(SyncManager, RequestsDuringARunBringExactlyOneMoreRun) {
  Fixture f;
  f.manager->start();
  std::vector<std::string> answers;
  f.manager->syncNow([&](const SyncStatus& s) { answers.push_back("first " + s.state); });
  // The status changes before the job is handed to the worker, so it already shows here although
  // nothing has run.
  EXPECT_EQ(f.manager->status().state, "syncing");
  f.manager->syncNow([&](const SyncStatus& s) { answers.push_back("second " + s.state); });
  f.manager->syncNow();
  f.scheduler.finishJobs();
  EXPECT_EQ(f.runs, 2);
  // Both read "idle" because a run's waiters are answered before the follow-up sets the state back
  // to "syncing".
  EXPECT_EQ(answers, (std::vector<std::string>{"first idle", "second idle"}));
  EXPECT_EQ(f.manager->status().lastSyncedAt, store::isoFromMs(f.clock.nowMs()));
}

// Every case throws the same text, which shows that only the server kind passes it on to the
// reader; the other two replace it with fixed messages.
TEST(SyncManager, FailuresSetTheStateAndTheReadersText) {
  struct Case {
    ErrorKind kind;
    std::string state;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {ErrorKind::network, "offline", kOfflineMessage},
      {ErrorKind::auth, "auth", kSignInAgainMessage},
      {ErrorKind::server, "error", "relation does not exist"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.behaviour = [&]() -> SyncReport { throw SyncError(c.kind, "relation does not exist"); };
    f.manager->syncNow();
    f.scheduler.finishJobs();
    EXPECT_EQ(f.manager->status().state, c.state);
    EXPECT_EQ(f.manager->status().message, c.message);
    EXPECT_EQ(f.states, (std::vector<std::string>{"syncing", c.state}));
  }
}

TEST(SyncManager, ChangeListenersHearTheTablesARunChanged) {
  Fixture f;
  std::vector<std::set<std::string>> heard;
  f.manager->onChanged([&](const std::set<std::string>& t) { heard.push_back(t); });
  f.behaviour = [] {
    SyncReport r;
    r.changed = {"books", "highlights"};
    return r;
  };
  f.manager->syncNow();
  f.scheduler.finishJobs();
  f.behaviour = [] { return SyncReport{}; };
  f.manager->syncNow();
  f.scheduler.finishJobs();
  // One entry after two runs: the second changed no tables, so the listeners weren't called for
  // it.
  EXPECT_EQ(heard, (std::vector<std::set<std::string>>{{"books", "highlights"}}));
}

TEST(SyncManager, RelativeTimeOfTheLastSync) {
  const int64_t now = 1'800'000'000'000;
  struct Case {
    std::optional<int64_t> agoMs;
    std::string text;
  };
  // Most values sit at the edges of the wording: 19 and 20 s, 89 and 90 s. The negative one is a
  // sync time ahead of now, and 36 h is 1.5 days, rounded up to 2.
  const Case cases[] = {{std::nullopt, "not yet"}, {-5000, "just now"},       {19'000, "just now"},
                        {20'000, "a minute ago"},  {89'000, "a minute ago"}, {90'000, "2 min ago"},
                        {59 * 60'000LL, "59 min ago"}, {90 * 60'000LL, "2 h ago"}, {23 * 3'600'000LL, "23 h ago"},
                        {36 * 3'600'000LL, "2 d ago"}};
  for (const auto& c : cases) {
    std::optional<std::string> iso;
    if (c.agoMs) iso = store::isoFromMs(now - *c.agoMs);
    EXPECT_EQ(relativeSyncTime(iso, now), c.text) << (c.agoMs ? *c.agoMs : -1);
  }
}

TEST(SyncErrors, KindsFollowTheMessageStatusAndCode) {
  struct Case {
    int status;
    std::string message, code;
    ErrorKind kind;
  };
  // Status 400 appears with two different kinds, so the status alone can't decide; the message or
  // code has to count as well.
  const Case cases[] = {
      {0, "Failed to fetch (Couldn't connect to server)", "", ErrorKind::network},
      {504, "Gateway timed out", "", ErrorKind::network},
      {401, "anything", "", ErrorKind::auth},
      {400, "JWT expired", "PGRST303", ErrorKind::auth},
      {403, "bad", "PGRST301", ErrorKind::auth},
      {413, "anything", "", ErrorKind::permanent},
      {400, "The object exceeded the maximum allowed size", "EntityTooLarge", ErrorKind::permanent},
      {500, "relation does not exist", "42P01", ErrorKind::server},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyError(c.status, c.message, c.code), c.kind) << c.message;
}

}  // namespace
}  // namespace tomelin::sync
