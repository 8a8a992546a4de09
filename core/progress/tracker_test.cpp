/*
 * Drives the tracker with a fake clock against a database in a temporary folder and checks the
 * stored rows, the callbacks and the status. Trackers opened by a test report into the fixture's
 * counters, time passes in timer steps, and small queries read back what was saved. Writes run as
 * soon as they are pushed unless a test defers them, so the tables can be checked straight after a
 * turn or tick. One test leaves the fixture out and checks the clock's arithmetic alone with a
 * table of cases.
 */
#include "core/progress/tracker.h"

#include <gtest/gtest.h>

#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::progress {
namespace {

using store::FakeClock;

int64_t at(const std::string& iso) { return *store::parseIso(iso, store::TimeZone("UTC")); }

// The displayed page is the first one on screen, so the time of a two-page screen is stored under
// its start page.
PageInfo screen(int64_t start, int64_t end, int turn, int64_t total = 100, bool atEnd = false) {
  return PageInfo{start, end, start, total, turn, atEnd};
}

class TrackerTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
  FakeClock clock{at("2026-03-10T10:00:00.000Z")};

  int64_t credited = 0;
  int finishedCalls = 0;
  std::vector<std::optional<int64_t>> statuses;
  std::vector<std::string> logs;
  std::vector<std::function<void()>> scheduled;  // writes waiting when the scheduler is deferred
  bool deferWrites = false;

  void SetUp() override {
    store::NewBook book{"book-1", "Book", "Author", "Uncategorized", "epub", "b.epub", "hash", 1, "books/b.epub", {}};
    store::insertBook(db, book, "2026-01-01T00:00:00.000Z");
  }

  // The counters belong to the fixture, so a second tracker opened in the same test adds to those
  // of the first.
  std::unique_ptr<ReadingTracker> open(bool openingEligible = true) {
    TrackerCallbacks callbacks;
    callbacks.onCredit = [this](int64_t n) { credited += n; };
    callbacks.onStatus = [this](std::optional<int64_t> s) { statuses.push_back(s); };
    callbacks.onFinished = [this] { ++finishedCalls; };
    callbacks.log = [this](const std::string& line) { logs.push_back(line); };
    return std::make_unique<ReadingTracker>(db, clock, "book-1", openingEligible, callbacks,
                                            [this](std::function<void()> task) {
                                              // Looked up at each call, not when the tracker is
                                              // opened.
                                              if (deferWrites)
                                                scheduled.push_back(std::move(task));
                                              else
                                                task();
                                            });
  }

  // Lets ms pass on the tracker's 1,000 ms timer.
  void read(ReadingTracker& t, int64_t ms) {
    // Steps of at most a second matter: a single jump of 60 s would count as one late tick and be
    // cut to 10 s.
    for (int64_t done = 0; done < ms; done += 1000) {
      clock.advance(std::min<int64_t>(1000, ms - done));
      t.tick();
    }
  }

  std::vector<int64_t> pagesRead() { return store::pagesReadOf(db, "book-1"); }
  int64_t secondsOn(const std::string& table) {
    // SUM over an empty table is NULL; COALESCE makes it 0, so tests can check that nothing was
    // saved.
    auto rows = db.select("SELECT COALESCE(SUM(seconds), 0) AS s FROM " + table);
    return rows[0]["s"].get<int64_t>();
  }
  std::map<std::string, int64_t> secondsByDay() {
    std::map<std::string, int64_t> days;
    for (const auto& r : db.select("SELECT local_date, seconds FROM reading_time"))
      days[r["local_date"]] = r["seconds"];
    return days;
  }
};

TEST_F(TrackerTest, TwentySecondsThenForwardCreditsTheOpeningScreen) {
  auto t = open();
  EXPECT_TRUE(t->onPage(screen(1, 2, 0)));
  read(*t, 20'000);
  // The dwell is 5 s over the limit, and the remaining time stops at 0 instead of going negative.
  EXPECT_EQ(t->status(), 0);
  t->onPage(screen(3, 4, +1));
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(credited, 2);
  auto row = db.select("SELECT read_at, local_date, device_id FROM pages_read WHERE page = 1")[0];
  EXPECT_EQ(row["read_at"], "2026-03-10T10:00:20.000Z");
  EXPECT_EQ(row["local_date"], "2026-03-10");
  EXPECT_EQ(row["device_id"], t->deviceId());
}

TEST_F(TrackerTest, TenSecondsCreditsNothingAndTheNextScreenStartsItsOwnDwell) {
  auto t = open();
  t->onPage(screen(1, 2, 0));
  read(*t, 10'000);
  EXPECT_EQ(t->status(), 5'000);
  // The turn drops the unfinished 10 s, so pages 1 and 2 earn nothing and the new screen starts
  // again from the full 15 s.
  t->onPage(screen(3, 4, +1));
  EXPECT_TRUE(pagesRead().empty());
  EXPECT_EQ(t->status(), 15'000);
  read(*t, 15'000);
  t->onPage(screen(5, 6, +1));
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{3, 4}));
}

TEST_F(TrackerTest, AJumpEarnsNothingButTheFollowingScreenCan) {
  auto t = open();
  t->onPage(screen(1, 1, 0));
  // Page 50 is 49 pages from the opening start, too far for a re-layout, so it is a jump and has
  // nothing pending. The 30 s spent there therefore go into no dwell.
  EXPECT_FALSE(t->onPage(screen(50, 50, 0)));
  EXPECT_EQ(t->status(), std::nullopt);
  read(*t, 30'000);
  EXPECT_TRUE(t->onPage(screen(51, 51, +1)));
  read(*t, 15'000);
  t->onPage(screen(52, 52, +1));
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{51}));
}

TEST_F(TrackerTest, AReadyScreenLeftBackwardsCountsAtClose) {
  auto t = open();
  t->onPage(screen(1, 1, 0));
  t->onPage(screen(2, 3, +1));
  read(*t, 20'000);
  // Pages 2 and 3 are held as earned, not yet stored. Page 1 becomes pending again but gets no
  // dwell before the close, so it is missing from the result.
  t->onPage(screen(1, 1, -1));
  EXPECT_TRUE(pagesRead().empty());
  t->dispose();
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{2, 3}));
}

TEST_F(TrackerTest, ComingForwardOntoEarnedPagesIsReadyAtOnce) {
  auto t = open();
  t->onPage(screen(1, 1, 0));
  t->onPage(screen(2, 3, +1));
  read(*t, 20'000);
  t->onPage(screen(1, 1, -1));
  read(*t, 2'000);
  // Both pages are already earned, so the screen starts with its dwell full. The 2 s on page 1
  // were too short and are dropped by this turn.
  EXPECT_TRUE(t->onPage(screen(2, 3, +1)));
  EXPECT_EQ(t->status(), 0);
  EXPECT_EQ(statuses.back(), 0);
  // Settling takes the pages out of the earned set and counts each once, which is why credited is
  // 2 and not 4.
  t->onPage(screen(4, 5, +1));
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(credited, 2);
}

TEST_F(TrackerTest, TheLastScreenCountsWithoutATurnAndTheFinishDateStaysTheFirst) {
  auto t = open();
  t->onPage(screen(9, 9, 0, 10));
  t->onPage(screen(10, 10, +1, 10, true));
  read(*t, 14'000);
  EXPECT_EQ(finishedCalls, 0);
  // The dwell reaches exactly 15,000 ms, which is enough. The screen settles within this tick, so
  // nothing is pending afterwards and the status is empty.
  read(*t, 1'000);
  EXPECT_EQ(finishedCalls, 1);
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{10}));
  EXPECT_EQ(t->status(), std::nullopt);
  std::string first = store::getBook(db, "book-1")->at("finished_at");
  EXPECT_EQ(first, "2026-03-10T10:00:15.000Z");
  t->dispose();

  // A later opening reaches the end again: the book keeps its first finish date.
  clock.advance(86'400'000);
  auto again = open();
  again->onPage(screen(9, 9, 0, 10));
  again->onPage(screen(10, 10, +1, 10, true));
  // Page 10 is already read, so the screen has no new pages and is pending only for the finish; it
  // still needs the full 15 s.
  read(*again, 15'000);
  // The callback fires once per opening, even though the stored date does not change.
  EXPECT_EQ(finishedCalls, 2);
  again->dispose();
  EXPECT_EQ(store::getBook(db, "book-1")->at("finished_at"), first);
}

TEST_F(TrackerTest, MarkScreenReadCountsAtTheNextTurnOrAtOnceOnTheLastScreen) {
  auto t = open();
  t->onPage(screen(1, 1, 0, 10));
  t->onPage(screen(5, 5, 0, 10));  // a jump: nothing pending
  // The jump left nothing pending, so this builds the entry for page 5 from the current screen
  // with a full dwell. The page is stored only at the forward turn below.
  t->markScreenRead();
  EXPECT_EQ(t->status(), 0);
  EXPECT_TRUE(pagesRead().empty());
  t->onPage(screen(6, 6, +1, 10));
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{5}));

  t->onPage(screen(10, 10, 0, 10, true));  // jumped to the end
  // Being the last screen, it settles at once. Page 6 is absent because the jump left it with no
  // dwell.
  t->markScreenRead();
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{5, 10}));
  EXPECT_EQ(finishedCalls, 1);
}

TEST_F(TrackerTest, AnotherWindowStopsTheCountdownAndTheSeconds) {
  auto t = open();
  t->onPage(screen(1, 1, 0));
  read(*t, 5'000);
  t->setWindowActive(false);
  read(*t, 60'000);
  EXPECT_EQ(t->status(), 10'000);
  t->setWindowActive(true);
  read(*t, 5'000);
  EXPECT_EQ(t->status(), 5'000);
  t->setPaused(true);
  read(*t, 60'000);
  EXPECT_EQ(t->status(), 5'000);
  t->setPaused(false);
  // Renews the idle window at 130 s after opening. The test ends at 185 s, so without this the
  // last 5 s would lie beyond the first window's end at 180 s.
  t->activity();
  read(*t, 55'000);
  t->dispose();
  // The visible parts are 5 + 5 + 55 = 65 s, enough to pass the minute that saving needs.
  EXPECT_EQ(secondsOn("reading_time"), 65);
}

TEST_F(TrackerTest, TimeStopsThreeMinutesAfterTheLastActivity) {
  auto t = open();
  t->onPage(screen(1, 1, 0));
  read(*t, 240'000);  // no key, click or turn for 4 minutes
  EXPECT_EQ(secondsOn("reading_time"), 180);
  // Activity at 240 s starts a new stretch there. The idle minute since 180 s is left out, so the
  // sum is 180 + 20 = 200.
  t->activity();
  read(*t, 20'000);
  t->dispose();
  EXPECT_EQ(secondsOn("reading_time"), 200);
  EXPECT_EQ(secondsOn("page_time"), 200);
}

TEST_F(TrackerTest, AnOpeningUnderAMinuteSavesNoTimeButKeepsItsPages) {
  auto t = open();
  t->onPage(screen(1, 2, 0));
  read(*t, 20'000);
  t->onPage(screen(3, 4, +1));
  read(*t, 30'000);
  // Counted time is 20 + 30 = 50 s, below the minute, so no time is saved. Pages do not depend on
  // that limit: 3 and 4 have 30 s of dwell and are counted by the flush.
  t->dispose();
  EXPECT_EQ(secondsOn("reading_time"), 0);
  EXPECT_EQ(secondsOn("page_time"), 0);
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(TrackerTest, TheFirstSaveAfterAMinuteWritesTheWholeMinutePerPage) {
  auto t = open();
  t->onPage(screen(1, 2, 0));
  read(*t, 40'000);
  t->onPage(screen(3, 4, +1));
  read(*t, 19'000);
  EXPECT_EQ(secondsOn("reading_time"), 0);
  // At 59 s everything is still held back; the 60th second releases the time of both screens
  // together, 40 s for page 1 and 20 s for page 3.
  read(*t, 1'000);
  EXPECT_EQ(secondsOn("reading_time"), 60);
  auto rows = db.select("SELECT page, seconds FROM page_time ORDER BY page");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["page"], 1);
  EXPECT_EQ(rows[0]["seconds"], 40);
  EXPECT_EQ(rows[1]["page"], 3);
  EXPECT_EQ(rows[1]["seconds"], 20);
}

TEST_F(TrackerTest, SecondsGoToTheDayTheyPassedInAndMidnightBelongsToTheDayThatEnds) {
  clock.setZone("Europe/Berlin");
  clock.set(at("2026-03-10T22:59:00.000Z"));  // 23:59:00 in Berlin
  auto t = open();
  t->onPage(screen(1, 1, 0));
  // That tick looks up the day one millisecond earlier, at 23:59:59.999, so its second still
  // belongs to the 10th.
  read(*t, 60'000);  // the last tick is at 00:00:00 exactly
  EXPECT_EQ(secondsByDay(), (std::map<std::string, int64_t>{{"2026-03-10", 60}}));
  read(*t, 60'000);
  t->dispose();
  EXPECT_EQ(secondsByDay(), (std::map<std::string, int64_t>{{"2026-03-10", 60}, {"2026-03-11", 60}}));
}

TEST_F(TrackerTest, ASleepingComputerAddsAtMostTheTickCap) {
  auto t = open();
  t->onPage(screen(1, 1, 0));
  read(*t, 60'000);
  t->activity();
  clock.advance(100'000);  // the timer fires 100 s late, still within the idle window
  t->tick();
  // The late tick adds 10 s to the 60 already saved, not 100.
  EXPECT_EQ(secondsOn("reading_time"), 70);
  t->activity();
  // The idle window ended long before this tick's last 10 s began, so nothing is added. The exact
  // total at the end confirms it: 70 + 0 + 5 = 75.
  clock.advance(2 * 3'600'000);
  t->tick();
  EXPECT_LE(secondsOn("reading_time"), 80);
  t->activity();
  read(*t, 5'000);
  t->dispose();
  EXPECT_EQ(secondsOn("reading_time"), 75);
}

TEST(ActivityClock, CountsOnlyTheActiveVisiblePartOfEachTick) {
  struct Case {
    const char* name;
    int64_t activityAt;  // -1 = none after opening
    int64_t tickAt;
    bool visible;
    int64_t counted;
  };
  const Case cases[] = {
      {"an ordinary second", -1, 1'000, true, 1'000},
      {"a late timer is capped", -1, 100'000, true, 10'000},
      {"two hours late, long idle", -1, 7'200'000, true, 0},
      {"hidden", -1, 1'000, false, 0},
      {"ends at the idle window", -1, 185'000, true, 5'000},
      {"a new stretch after idling", 200'000, 205'000, true, 5'000},
  };
  for (const Case& c : cases) {
    ActivityClock clock(0);
    if (c.activityAt >= 0) {
      // Ticks up to the activity first, so the measured tick covers 200,000 to 205,000 and the new
      // stretch starts at 200,000.
      clock.advance(c.activityAt);
      clock.activity(c.activityAt);
    } else if (c.tickAt > 180'000 && c.tickAt < 190'000) {
      // Puts the previous tick at 175,000, so the measured one spans the end of the idle window at
      // 180,000 and only its first half counts.
      clock.advance(c.tickAt - 10'000);
    }
    clock.visible = c.visible;
    EXPECT_EQ(clock.advance(c.tickAt), c.counted) << c.name;
  }
}

TEST_F(TrackerTest, TheSavedPositionDecidesWhetherTheOpeningScreenCounts) {
  auto fresh = open(true);  // no saved position, or one carrying "~t"
  EXPECT_TRUE(fresh->onPage(screen(7, 8, 0)));
  // The start moves by one page, so the screen is still the opening one. No time passes before the
  // close, which leaves no pages read for the second half of the test.
  EXPECT_TRUE(fresh->onPage(screen(8, 9, 0)));  // a re-layout right after opening
  fresh->dispose();

  auto settled = open(false);  // a saved position without "~t"
  // An opening that is not eligible treats its first screen like a jump, so the 20 s that follow
  // earn nothing.
  EXPECT_FALSE(settled->onPage(screen(7, 8, 0)));
  read(*settled, 20'000);
  settled->onPage(screen(9, 10, +1));
  EXPECT_TRUE(pagesRead().empty());
}

TEST_F(TrackerTest, PagesReadInAnEarlierOpeningNeverCountAgain) {
  // Must come before open(), because the tracker loads the read pages when it is constructed.
  // Pages stored by another device count as read too.
  store::insertPages(db, "book-1", {3, 4}, "2026-01-01T00:00:00.000Z", "2026-01-01", "other-device");
  auto t = open();
  t->onPage(screen(1, 1, 0));
  EXPECT_FALSE(t->onPage(screen(3, 4, +1)));
  read(*t, 20'000);
  // Only page 5 is new on this screen, so it alone becomes pending and credited ends at 1.
  EXPECT_TRUE(t->onPage(screen(4, 5, +1)));
  read(*t, 20'000);
  t->onPage(screen(6, 7, +1));
  EXPECT_EQ(pagesRead(), (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(credited, 1);
}

TEST_F(TrackerTest, StatusIsReportedOnlyWhenTheShownSecondsChange) {
  auto t = open();
  t->onPage(screen(1, 1, 0));
  for (int i = 0; i < 30; ++i) {
    // Half-second ticks give two readings per shown second: 14,500 still rounds up to 15 and is
    // not reported, while 14,000 is. Together with the first page's report this makes 16 calls,
    // from 15,000 down to 0.
    clock.advance(500);
    t->tick();
  }
  std::vector<std::optional<int64_t>> expected;
  for (int64_t s = 15; s >= 0; --s) expected.push_back(s * 1000);
  EXPECT_EQ(statuses, expected);
}

TEST_F(TrackerTest, AFailedWriteIsLoggedAndTheQueueGoesOn) {
  deferWrites = true;
  auto t = open();
  t->onPage(screen(1, 1, 0));
  read(*t, 61'000);
  t->onPage(screen(2, 2, +1));
  // Makes the queued write for page 1 fail, while the time writes before and after it use another
  // table and still succeed.
  db.execute("ALTER TABLE pages_read RENAME TO pages_read_away");
  read(*t, 5'000);
  EXPECT_GT(scheduled.size(), 0u);
  t->dispose();  // runs every waiting write, in order
  EXPECT_TRUE(t->disposed());
  // Page 2 has only 5 s of dwell and queues no write of its own, so one failure is logged.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("Could not save reading progress", 0), 0u);
  // The time writes on both sides of the failed one arrived: 61 + 5 = 66 s.
  EXPECT_EQ(secondsOn("reading_time"), 66);
  // Tasks scheduled before dispose find an empty queue and write nothing twice.
  for (auto& task : scheduled) task();
  EXPECT_EQ(secondsOn("reading_time"), 66);
  EXPECT_FALSE(t->onPage(screen(3, 3, +1)));
}

}  // namespace
}  // namespace tomelin::progress
