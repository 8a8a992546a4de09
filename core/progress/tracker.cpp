/*
 * Turns page events, activity and timer ticks into counted reading time, pages credited as read
 * and a finished mark, each saved through a queue of store writes. For every tick the clock
 * decides how many milliseconds count, and that one number feeds both the time totals and the
 * dwell of the screen being read. A page change ticks first, so elapsed time lands on the screen
 * being left, and that screen is then settled before the new one begins. Closing ticks, flushes
 * the credits and drains the queue, in that order, so the last dwell and credits are saved.
 */
#include "core/progress/tracker.h"

#include <algorithm>
#include <iostream>

#include "core/store/days.h"
#include "core/store/ids.h"
#include "core/store/queries.h"
#include "core/store/settings.h"

namespace tomelin::progress {

// ---- ActivityClock ----

ActivityClock::ActivityClock(int64_t t) : lastTick(t), activeFrom(t), activeUntil(t + kIdleWindowMs) {}

void ActivityClock::activity(int64_t t) {
  // After a pause longer than the idle window a new active stretch begins; time in the gap never counts.
  if (t > activeUntil) activeFrom = t;
  activeUntil = std::max(activeUntil, t + kIdleWindowMs);
}

// Counts the overlap of two intervals: the time since the last tick, cut to the cap, and the
// active stretch. With the last tick at 175,000, activity until 180,000 and t at 185,000 this
// gives 180,000 - 175,000 = 5,000. Without an overlap the difference is negative and becomes 0.
int64_t ActivityClock::advance(int64_t t) {
  // A timer that fired late (a sleeping computer) is worth at most the tick cap.
  int64_t from = std::max(lastTick, t - kTickCapMs);
  // Moved even while hidden, so hidden time is used up here and cannot be counted by the first
  // visible tick.
  lastTick = t;
  if (!visible) return 0;
  return std::max<int64_t>(0, std::min(t, activeUntil) - std::max(from, activeFrom));
}

// ---- TimeAccumulator ----

void TimeAccumulator::add(const std::string& day, std::optional<int64_t> page, int64_t ms) {
  if (ms <= 0) return;
  dateMs[day] += ms;
  if (page) pageMs[*page] += ms;
  total += ms;
}

// Takes the whole seconds out of each entry and leaves the remainder for a later call: 2,400 ms
// gives 2 s and keeps 400. The total is not reduced, so an opening that has qualified stays
// qualified.
TimeAccumulator::Seconds TimeAccumulator::takeWholeSeconds() {
  Seconds out;
  if (!qualified()) return out;
  for (auto& [day, ms] : dateMs)
    if (int64_t s = ms / 1000; s > 0) {
      out.byDay[day] = s;
      ms -= s * 1000;
    }
  for (auto& [page, ms] : pageMs)
    if (int64_t s = ms / 1000; s > 0) {
      out.byPage[page] = s;
      ms -= s * 1000;
    }
  return out;
}

// ---- PageCreditTracker ----

PageCreditTracker::PageCreditTracker(std::set<int64_t> read, int64_t total, bool openingEligible)
    : read_(std::move(read)), total_(total), openingPhase_(openingEligible) {}

// Accepts the two ends in either order and clips them to 1..total_, so a total of 0 gives no
// pages.
std::vector<int64_t> PageCreditTracker::uncounted(int64_t a, int64_t b) const {
  std::vector<int64_t> pages;
  int64_t from = std::max<int64_t>(1, std::min(a, b));
  int64_t to = std::min(total_, std::max(a, b));
  for (int64_t p = from; p <= to; ++p)
    if (!read_.count(p)) pages.push_back(p);
  return pages;
}

// Handles a backward turn: ready pages move to earned_ without being reported, and a later
// settle() or flush() counts them. A dwell short of the limit is dropped with its pending entry.
void PageCreditTracker::holdBack() {
  if (!pending_) return;
  Pending p = std::move(*pending_);
  pending_.reset();
  if (p.dwellMs >= kDwellMs) {
    openingPhase_ = false;
    earned_.insert(p.pages.begin(), p.pages.end());
  }
}

CreditResult PageCreditTracker::settle() {
  if (!pending_) return {};
  Pending p = std::move(*pending_);
  pending_.reset();
  if (p.dwellMs < kDwellMs) return {};
  openingPhase_ = false;
  CreditResult result;
  for (int64_t page : p.pages) {
    // A page held back earlier is counted now, so it need not wait for flush() as well.
    earned_.erase(page);
    if (read_.insert(page).second) result.newPages.push_back(page);
  }
  result.finished = p.finishes;
  return result;
}

CreditResult PageCreditTracker::onScreen(const PageInfo& info) {
  // The same screen reported again keeps its pending dwell; going on would settle or drop it and
  // restart the countdown.
  if (current_ && current_->start == info.start && current_->end == info.end) return {};

  CreditResult result;
  if (info.turn == -1)
    holdBack();
  else
    result = settle();

  // A re-layout right after opening moves the screen by at most a page; that is still the opening screen.
  bool openingScreen = openingPhase_ && info.turn == 0 &&
                       (!openingStart_ || std::abs(info.start - *openingStart_) <= 1);
  if (openingScreen) {
    // Kept from the first screen, so repeated re-layouts are measured against one start: after 7,
    // a start of 8 is still the opening screen, but 9 is not.
    if (!openingStart_) openingStart_ = info.start;
  } else {
    openingPhase_ = false;
  }

  current_ = Screen{info.start, info.end, info.atEnd};
  // A jump earns nothing for the screen it lands on.
  if (info.turn == 0 && !openingScreen) return result;

  std::vector<int64_t> pages = uncounted(info.start, info.end);
  // A backward turn can make uncounted pages pending too, but it cannot finish the book.
  bool finishes = info.turn != -1 && info.atEnd && std::max(info.start, info.end) >= total_;
  if (pages.empty() && !finishes) return result;

  // all_of is true for an empty list, so without the first test a last screen with no new pages
  // would be ready at once.
  bool allEarned = !pages.empty() && std::all_of(pages.begin(), pages.end(), [&](int64_t p) { return earned_.count(p); });
  pending_ = Pending{std::move(pages), finishes, allEarned ? kDwellMs : 0};
  return result;
}

CreditResult PageCreditTracker::onDwell(int64_t ms) {
  if (!pending_ || ms <= 0) return {};
  pending_->dwellMs += ms;
  // The book's last screen has no forward turn after it: it counts as soon as it is ready.
  if (pending_->finishes && pending_->dwellMs >= kDwellMs) return settle();
  return {};
}

CreditResult PageCreditTracker::markScreenRead() {
  if (!current_) return {};
  if (!pending_) {
    std::vector<int64_t> pages = uncounted(current_->start, current_->end);
    bool finishes = current_->atEnd && std::max(current_->start, current_->end) >= total_;
    if (pages.empty() && !finishes) return {};
    pending_ = Pending{std::move(pages), finishes, 0};
  }
  // Only raises the dwell to the limit, so an ordinary screen still waits for the reader to move
  // on, while a last screen is settled below.
  pending_->dwellMs = std::max(pending_->dwellMs, kDwellMs);
  if (pending_->finishes) return settle();
  return {};
}

CreditResult PageCreditTracker::flush() {
  CreditResult result = settle();
  // These pages passed the dwell limit in holdBack(), so they need no second check. They are
  // appended after the settled ones, hence the sort.
  for (int64_t page : earned_)
    if (read_.insert(page).second) result.newPages.push_back(page);
  earned_.clear();
  std::sort(result.newPages.begin(), result.newPages.end());
  return result;
}

std::optional<int64_t> PageCreditTracker::remainingMs() const {
  if (!pending_) return std::nullopt;
  return std::max<int64_t>(0, kDwellMs - pending_->dwellMs);
}

// ---- WriteQueue ----

WriteQueue::WriteQueue(Scheduler schedule, std::function<void(const std::string&)> onFailure)
    : schedule_(std::move(schedule)), state_(std::make_shared<State>()) {
  state_->onFailure = std::move(onFailure);
}

void WriteQueue::push(Write write) {
  state_->writes.push_back(std::move(write));
  if (state_->scheduled) return;
  // Set before the scheduler is called: one that runs the task at once clears the flag in
  // runNext(), and setting it afterwards would leave it true with nothing scheduled, so later
  // pushes would not schedule either.
  state_->scheduled = true;
  // The state outlives the queue, so a write scheduled on a loop after the tracker is gone finds it empty.
  auto state = state_;
  auto schedule = schedule_;
  schedule_([state, schedule] { runNext(state, schedule); });
}

void WriteQueue::runNext(const std::shared_ptr<State>& state, const Scheduler& schedule) {
  state->scheduled = false;
  if (state->writes.empty()) return;
  Write write = std::move(state->writes.front());
  // Removed before it runs, so a write that throws is not tried again and does not block those
  // behind it.
  state->writes.pop_front();
  try {
    write();
  } catch (const std::exception& e) {
    state->onFailure(e.what());
  }
  // The write may itself have pushed and scheduled; checking the flag avoids a second task for the
  // same list.
  if (!state->writes.empty() && !state->scheduled) {
    state->scheduled = true;
    schedule([state, schedule] { runNext(state, schedule); });
  }
}

void WriteQueue::drain() {
  while (!state_->writes.empty()) {
    Write write = std::move(state_->writes.front());
    state_->writes.pop_front();
    try {
      write();
    } catch (const std::exception& e) {
      state_->onFailure(e.what());
    }
  }
}

// ---- ReadingTracker ----

namespace {

std::function<void(const std::string&)> failureLogger(std::function<void(const std::string&)> log) {
  return [log = std::move(log)](const std::string& reason) {
    std::string line = "Could not save reading progress";
    if (!reason.empty()) line += ": " + reason;
    if (log)
      log(line);
    else
      std::cerr << line << "\n";
  };
}

}  // namespace

// callbacks_ is declared before queue_, so its log function is in place when failureLogger()
// copies it.
ReadingTracker::ReadingTracker(store::StoreHandle& db, const store::Clock& clock, std::string bookId,
                               bool openingEligible, TrackerCallbacks callbacks, WriteQueue::Scheduler schedule)
    : db_(db),
      clock_(clock),
      bookId_(std::move(bookId)),
      openingEligible_(openingEligible),
      callbacks_(std::move(callbacks)),
      queue_(std::move(schedule), failureLogger(callbacks_.log)) {
  deviceId_ = store::ensureDeviceId(db_, store::randomUuid, store::isoFromMs(clock_.nowMs()));
  for (int64_t page : store::pagesReadOf(db_, bookId_)) readAtStart_.insert(page);
}

bool ReadingTracker::onPage(const PageInfo& info) {
  if (disposed_) return false;
  int64_t t = clock_.nowMs();
  if (!session_) {
    // A pause or inactive window set before the first page has only been stored so far;
    // updateVisibility() applies it to the new clock, which starts visible.
    session_.reset(new Session{ActivityClock(t), TimeAccumulator{},
                               PageCreditTracker(readAtStart_, info.total, openingEligible_), std::nullopt, false});
    updateVisibility();
  }
  tickAt(t, false);  // the status goes out once the new screen is known
  // Comes after the tick, because following a long pause it moves the start of the active stretch
  // to t, and the uncounted rest of the old stretch would be lost.
  session_->clock.activity(t);
  session_->currentPage = info.display;
  credit(session_->credits.onScreen(info), t);
  reportStatus();
  return session_->credits.hasPending();
}

void ReadingTracker::tick() {
  if (disposed_ || !session_) return;
  tickAt(clock_.nowMs());
}

void ReadingTracker::tickAt(int64_t t, bool report) {
  Session& s = *session_;
  int64_t counted = s.clock.advance(t);
  // Time up to midnight belongs to the day that ends there.
  std::string day = store::localDay(clock_.zone(), t - 1);
  s.time.add(day, s.currentPage, counted);
  credit(s.credits.onDwell(counted), t);

  TimeAccumulator::Seconds seconds = s.time.takeWholeSeconds();
  if (!seconds.empty()) {
    // Fixed now, because the scheduler may run the write later.
    std::string now = store::isoFromMs(t);
    queue_.push([this, seconds = std::move(seconds), now] {
      store::addTime(db_, bookId_, deviceId_, seconds.byDay, seconds.byPage, now);
    });
  }
  if (report) reportStatus();
}

void ReadingTracker::credit(const CreditResult& result, int64_t t) {
  if (!result.newPages.empty()) {
    std::string readAt = store::isoFromMs(t);
    std::string day = store::localDay(clock_.zone(), t);
    queue_.push([this, pages = result.newPages, readAt, day] {
      store::insertPages(db_, bookId_, pages, readAt, day, deviceId_);
    });
    if (callbacks_.onCredit) callbacks_.onCredit(static_cast<int64_t>(result.newPages.size()));
  }
  // A session can finish more than once: turning back from the last screen and forward again
  // starts a new pending entry there. The flag lets only the first one through.
  if (result.finished && !session_->finishedMarked) {
    session_->finishedMarked = true;
    std::string now = store::isoFromMs(t);
    queue_.push([this, now] { store::markFinished(db_, bookId_, now); });
    if (callbacks_.onFinished) callbacks_.onFinished();
  }
}

void ReadingTracker::activity() {
  if (disposed_ || !session_) return;
  session_->clock.activity(clock_.nowMs());
}

void ReadingTracker::markScreenRead() {
  if (disposed_ || !session_) return;
  credit(session_->credits.markScreenRead(), clock_.nowMs());
  reportStatus();
}

void ReadingTracker::setPaused(bool paused) {
  paused_ = paused;
  updateVisibility();
}

void ReadingTracker::setWindowActive(bool active) {
  windowActive_ = active;
  updateVisibility();
}

void ReadingTracker::updateVisibility() {
  if (disposed_ || !session_) return;
  bool visible = !paused_ && windowActive_;
  if (visible == session_->clock.visible) return;
  // Close the running interval under the old state, so that time up to the switch counts and time
  // while hidden never does.
  tickAt(clock_.nowMs());
  session_->clock.visible = visible;
}

void ReadingTracker::dispose() {
  if (disposed_) return;
  if (session_) {
    int64_t t = clock_.nowMs();
    tickAt(t);
    credit(session_->credits.flush(), t);
  }
  disposed_ = true;
  queue_.drain();
}

std::optional<int64_t> ReadingTracker::status() const {
  if (!session_ || disposed_) return std::nullopt;
  return session_->credits.remainingMs();
}

void ReadingTracker::reportStatus() {
  std::optional<int64_t> remaining = status();
  std::optional<int64_t> shown;
  // Rounds up, so 0 is shown only once the dwell is complete: 14,500 ms shows as 15 and 1 ms as 1.
  if (remaining) shown = (*remaining + 999) / 1000;
  // The flag tells a first report without a countdown from a repeated one, since shownSeconds_ is
  // empty in both cases.
  if (statusReported_ && shown == shownSeconds_) return;
  statusReported_ = true;
  shownSeconds_ = shown;
  if (callbacks_.onStatus) callbacks_.onStatus(remaining);
}

}  // namespace tomelin::progress
