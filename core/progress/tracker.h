// The reading tracker: which pages count as read (each page once per book, ever), how many seconds of
// active reading go to each day and page, and when a book is finished. Fed with page events, activity and
// window visibility; it never waits on a real timer itself, the owner calls tick() every second.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::progress {

constexpr int64_t kDwellMs = 15'000;         // active time on a screen before its pages can count
constexpr int64_t kIdleWindowMs = 180'000;   // time counts for this long after the last activity
constexpr int64_t kTickCapMs = 10'000;       // at most this much is counted for one tick
constexpr int64_t kQualifyMs = 60'000;       // counted time an opening needs before any time is saved
constexpr int64_t kTickIntervalMs = 1'000;   // the tracker's timer

// One relocation of the reader: first and last virtual page on screen, the page shown, the book's page
// total, the turn (+1 forward, -1 backward, 0 opening, jump or re-layout) and whether it is the last screen.
struct PageInfo {
  int64_t start = 1, end = 1, display = 1, total = 0;
  int turn = 0;
  bool atEnd = false;
};

// Newly counted pages (ascending) and whether the book was finished by them.
struct CreditResult {
  std::vector<int64_t> newPages;
  bool finished = false;
};

// When reading time counts: while visible and within the idle window after the last activity.
struct ActivityClock {
  int64_t lastTick, activeFrom, activeUntil;
  bool visible = true;

  explicit ActivityClock(int64_t t);  // opening a book counts as activity
  void activity(int64_t t);
  int64_t advance(int64_t t);  // the counted milliseconds since the last tick
};

// Counted milliseconds of this opening per local day and per display page. Nothing can be taken out
// before the opening has counted a minute, so short openings leave no time at all.
struct TimeAccumulator {
  std::map<std::string, int64_t> dateMs;
  std::map<int64_t, int64_t> pageMs;
  int64_t total = 0;

  struct Seconds {
    std::map<std::string, int64_t> byDay;
    std::map<int64_t, int64_t> byPage;
    bool empty() const { return byDay.empty() && byPage.empty(); }
  };

  bool qualified() const { return total >= kQualifyMs; }
  void add(const std::string& day, std::optional<int64_t> page, int64_t ms);
  Seconds takeWholeSeconds();  // keeps each entry's remainder below a second
};

// Which screens' pages count. A screen's pages become pending when the reader arrives on it by a forward
// turn (or it is the opening screen), ready after 15 s of dwell, and counted when the reader moves on
// forward or jumps away; leaving a ready screen backwards keeps its pages as earned.
class PageCreditTracker {
 public:
  PageCreditTracker(std::set<int64_t> read, int64_t total, bool openingEligible);

  CreditResult onScreen(const PageInfo& info);
  CreditResult onDwell(int64_t ms);
  CreditResult markScreenRead();
  CreditResult flush();

  bool hasPending() const { return pending_.has_value(); }
  // The dwell still missing before the current screen can count; none without a pending credit.
  std::optional<int64_t> remainingMs() const;
  const std::set<int64_t>& read() const { return read_; }

 private:
  struct Screen {
    int64_t start, end;
    bool atEnd;
  };
  struct Pending {
    std::vector<int64_t> pages;
    bool finishes;
    int64_t dwellMs;
  };

  std::vector<int64_t> uncounted(int64_t a, int64_t b) const;
  void holdBack();
  CreditResult settle();

  std::set<int64_t> read_;
  int64_t total_;
  bool openingPhase_;
  std::optional<int64_t> openingStart_;
  std::optional<Screen> current_;
  std::optional<Pending> pending_;
  std::set<int64_t> earned_;
};

// Store writes run one after another, each after the previous one has finished. The scheduler decides
// when the next write runs (the core loop posts it; tests run it at once); drain() runs every waiting
// write now. A failing write is reported and the queue goes on with the next one.
class WriteQueue {
 public:
  using Write = std::function<void()>;
  using Scheduler = std::function<void(std::function<void()>)>;

  WriteQueue(Scheduler schedule, std::function<void(const std::string&)> onFailure);
  void push(Write write);
  void drain();
  size_t waiting() const { return state_->writes.size(); }

 private:
  struct State {
    std::deque<Write> writes;
    bool scheduled = false;
    std::function<void(const std::string&)> onFailure;
  };
  static void runNext(const std::shared_ptr<State>& state, const Scheduler& schedule);

  Scheduler schedule_;
  std::shared_ptr<State> state_;
};

struct TrackerCallbacks {
  std::function<void(int64_t pages)> onCredit;
  // The countdown: the remaining milliseconds, or none. Called only when the whole seconds shown change.
  std::function<void(std::optional<int64_t> remainingMs)> onStatus;
  std::function<void()> onFinished;
  std::function<void(const std::string& line)> log;  // "Could not save reading progress" lines; stderr when empty
};

// The reader's tracker for one opening of a book. Loads the device id and the pages already read when
// created (a failure there is the opening's failure); the session starts at the first page event.
class ReadingTracker {
 public:
  ReadingTracker(store::StoreHandle& db, const store::Clock& clock, std::string bookId, bool openingEligible,
                 TrackerCallbacks callbacks, WriteQueue::Scheduler schedule);

  // Answers whether the current screen can still count (the "~t" suffix of the saved position).
  bool onPage(const PageInfo& info);
  void tick();
  void activity();
  void markScreenRead();
  void setPaused(bool paused);
  void setWindowActive(bool active);
  // Ticks once more, counts what the reader earned, ignores every later call and runs the waiting writes.
  void dispose();

  bool disposed() const { return disposed_; }
  bool started() const { return session_ != nullptr; }
  std::optional<int64_t> status() const;
  const std::string& bookId() const { return bookId_; }
  const std::string& deviceId() const { return deviceId_; }

 private:
  struct Session {
    ActivityClock clock;
    TimeAccumulator time;
    PageCreditTracker credits;
    std::optional<int64_t> currentPage;
    bool finishedMarked = false;
  };

  void tickAt(int64_t t, bool report = true);
  void credit(const CreditResult& result, int64_t t);
  void reportStatus();
  void updateVisibility();

  store::StoreHandle& db_;
  const store::Clock& clock_;
  std::string bookId_;
  std::string deviceId_;
  std::set<int64_t> readAtStart_;
  bool openingEligible_;
  TrackerCallbacks callbacks_;
  WriteQueue queue_;
  bool paused_ = false;
  bool windowActive_ = true;
  bool disposed_ = false;
  std::unique_ptr<Session> session_;
  std::optional<int64_t> shownSeconds_;  // last whole seconds reported; -1 = none reported yet
  bool statusReported_ = false;
};

}  // namespace tomelin::progress
