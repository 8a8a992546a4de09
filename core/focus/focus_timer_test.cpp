/*
 * Checks the timer's rules at two levels. The plain tests call the pure functions with hand-made
 * states and compare exact results. The TimerTest cases run a FocusTimer against a database in a
 * temporary folder and a fake clock, so seconds pass by moving the clock and ticking. Their clock
 * begins one minute before local midnight, which decides the day a second is stored under.
 */
#include "core/focus/focus_timer.h"

#include <gtest/gtest.h>

#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::focus {
namespace {

using store::Json;

const PomodoroSettings kDefaults;

// Mixed rows show that a bad value falls back alone: in the third, 0, -2 and the string "20" take
// their defaults while 13 is capped at 12. In the last, 4.5 rounds to 5, 0.6 to 1, and 0.4 to 0,
// which gives the default 4.
TEST(PomodoroSettingsRecord, IsNormalisedValueByValue) {
  struct Case {
    const char* json;
    int64_t focus, shortBreak, longBreak, before;
  } cases[] = {
      {"null", 25, 5, 15, 4},
      {R"({"focusMinutes": 50, "shortBreakMinutes": 10, "longBreakMinutes": 30, "focusesBeforeLongBreak": 3})", 50, 10, 30, 3},
      {R"({"focusMinutes": 0, "shortBreakMinutes": -2, "longBreakMinutes": "20", "focusesBeforeLongBreak": 13})", 25, 5, 15, 12},
      {R"({"focusMinutes": 400, "shortBreakMinutes": 4.5, "longBreakMinutes": 0.6, "focusesBeforeLongBreak": 0.4})", 180, 5, 1, 4},
  };
  for (const auto& c : cases) {
    auto s = normaliseSettings(Json::parse(c.json));
    EXPECT_EQ(s.focusMinutes, c.focus) << c.json;
    EXPECT_EQ(s.shortBreakMinutes, c.shortBreak) << c.json;
    EXPECT_EQ(s.longBreakMinutes, c.longBreak) << c.json;
    EXPECT_EQ(s.focusesBeforeLongBreak, c.before) << c.json;
  }
}

TEST(PomodoroState, LoadsAgainstTheSettingsAlwaysStopped) {
  auto s = loadState(Json::parse(R"({"phase": "focus", "remainingMs": 2400000, "running": true, "focusesDone": 9})"), kDefaults);
  EXPECT_EQ(s.remainingMs, 25 * 60'000);  // 40 minutes left, but a focus session is 25
  EXPECT_FALSE(s.running);
  // Four focuses lead to the long break, so a stored 9 is held at 3 and the next finished focus
  // brings that break.
  EXPECT_EQ(s.focusesDone, 3);
  EXPECT_EQ(loadState(Json::parse(R"({"phase": "nap", "remainingMs": 5})"), kDefaults), freshState(kDefaults));
  // A time left below zero is ignored, and the short break gets its full five minutes.
  EXPECT_EQ(loadState(Json::parse(R"({"phase": "short", "remainingMs": -5})"), kDefaults).remainingMs, 5 * 60'000);
  EXPECT_EQ(loadState(nullptr, kDefaults), freshState(kDefaults));
}

TEST(PomodoroPhases, TheFourthFocusLeadsToTheLongBreak) {
  // Two focuses are done before this one, so ending it makes three, still below four.
  TimerState third{Phase::Focus, 0, true, 2};
  auto next = nextPhase(third, kDefaults);
  EXPECT_EQ(next.phase, Phase::Short);
  EXPECT_EQ(next.focusesDone, 3);
  EXPECT_TRUE(next.running);
  auto fourth = nextPhase({Phase::Focus, 0, true, 3}, kDefaults);
  EXPECT_EQ(fourth.phase, Phase::Long);
  EXPECT_EQ(fourth.focusesDone, 0);
  EXPECT_EQ(fourth.remainingMs, 15 * 60'000);
  // Leaving a break keeps both the count and the stopped flag; the 10 ms left are dropped.
  auto back = nextPhase({Phase::Short, 10, false, 3}, kDefaults);
  EXPECT_EQ(back.phase, Phase::Focus);
  EXPECT_EQ(back.focusesDone, 3);
  EXPECT_FALSE(back.running);
}

TEST(PomodoroPhases, AStepAcrossAPhaseEndCountsEachSideToItsKind) {
  auto r = advance({Phase::Focus, 500, true, 0}, kDefaults, 2000, true);
  EXPECT_EQ(r.hyperMs, 500);
  EXPECT_EQ(r.scatterMs, 1500);
  ASSERT_EQ(r.ended.size(), 1u);
  EXPECT_EQ(r.ended[0].ended, Phase::Focus);
  EXPECT_EQ(r.state.phase, Phase::Short);
  // The 1500 ms beyond the focus end are already taken off the break: 300,000 - 1500 = 298,500.
  EXPECT_EQ(r.state.remainingMs, 5 * 60'000 - 1500);
  // Stopped, in the background, or no time: nothing moves.
  TimerState running{Phase::Focus, 60'000, true, 0};
  EXPECT_EQ(advance({Phase::Focus, 60'000, false, 0}, kDefaults, 1000, true).state.remainingMs, 60'000);
  EXPECT_EQ(advance(running, kDefaults, 1000, false).state, running);
  EXPECT_EQ(advance(running, kDefaults, 0, true).state, running);
}

// Members are built in this order and destroyed in reverse. The database needs the folder, and the
// timer holds references to the database and the clock, so it comes last and goes first.
class TimerTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
  // 2026-03-12 23:59:00 in Berlin.
  store::FakeClock clock{*store::parseIso("2026-03-12T22:59:00Z", store::TimeZone("UTC")), "Europe/Berlin"};
  std::vector<PhaseEnd> ends;
  std::vector<TimerState> states;
  std::unique_ptr<FocusTimer> timer;

  void open(PomodoroSettings settings = kDefaults, TimerState state = freshState(kDefaults)) {
    timer = std::make_unique<FocusTimer>(db, clock, settings, state, "dev",
                                         FocusTimer::Callbacks{[this](const TimerState& s) { states.push_back(s); },
                                                               [this](const PhaseEnd& e) { ends.push_back(e); }});
  }
  // The clock moves before each tick, so a tick sees a step of exactly 1000 ms, below the 2 s cap.
  void seconds(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(1000);
      timer->tick();
    }
  }
  // Gives 0 for a missing row, so a zero here can mean that nothing was written.
  int64_t stored(const std::string& day, const std::string& kind) {
    auto rows = db.select("SELECT seconds FROM focus_time WHERE local_date = $1 AND kind = $2 AND device_id = 'dev'", {day, kind});
    return rows.empty() ? 0 : rows[0]["seconds"].get<int64_t>();
  }
};

TEST_F(TimerTest, CountsOnlyWhileTheWindowIsActiveAndWritesEveryThirtySeconds) {
  open();
  timer->start();
  seconds(29);
  EXPECT_EQ(stored("2026-03-12", "hyper"), 0);  // not written yet
  seconds(1);
  EXPECT_EQ(stored("2026-03-12", "hyper"), 30);
  timer->setWindowActive(false);
  EXPECT_FALSE(timer->ticking());
  // The clock and the ticks go on, but no tick counts. The clock then stands at 00:00:10 on the
  // 13th.
  seconds(40);
  EXPECT_EQ(timer->state().remainingMs, 25 * 60'000 - 30'000);
  timer->setWindowActive(true);
  seconds(5);
  timer->pause();
  // The day changed at midnight, 30 s in: the next 5 s belong to the 13th.
  EXPECT_EQ(stored("2026-03-12", "hyper"), 30);
  EXPECT_EQ(stored("2026-03-13", "hyper"), 5);
  EXPECT_FALSE(timer->state().running);
}

TEST_F(TimerTest, AfterASleepTheFirstTickCountsAtMostTwoSeconds) {
  open();
  timer->start();
  clock.advance(3 * 3'600'000);
  timer->tick();
  // The first tick sees a step of three hours, 10,800,000 ms, and cuts it to 2000.
  EXPECT_EQ(timer->state().remainingMs, 25 * 60'000 - 2000);
}

TEST_F(TimerTest, APhaseEndIsReportedAndWrittenAtOnce) {
  // One minute of focus, one of short break, two of long break, and a long break after two
  // focuses.
  PomodoroSettings shortOnes{1, 1, 2, 2};
  open(shortOnes, freshState(shortOnes));
  timer->start();
  seconds(60);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].ended, Phase::Focus);
  EXPECT_EQ(ends[0].next, Phase::Short);
  // The sixtieth tick falls on midnight and books its second to the 13th, giving 59 + 1, hence the
  // sum of both days.
  EXPECT_EQ(stored("2026-03-12", "hyper") + stored("2026-03-13", "hyper"), 60);
  seconds(60);
  seconds(60);
  ASSERT_EQ(ends.size(), 3u);
  // The ends are focus, short break and focus; the second focus reaches the limit of two.
  EXPECT_EQ(ends[2].next, Phase::Long);
  EXPECT_EQ(timer->state().focusesDone, 0);
  EXPECT_EQ(stored("2026-03-13", "scatter"), 60);
}

TEST_F(TimerTest, LoweringTheTimeLeftCountsItAsSpentAndRaisingItCountsNothing) {
  open();
  timer->adjust(10 * 60'000);  // from 25 to 10 minutes left
  EXPECT_EQ(stored("2026-03-12", "hyper"), 15 * 60);
  // Going from 10 to 20 minutes makes the spent time negative, so the stored 900 s stay.
  timer->adjust(20 * 60'000);
  EXPECT_EQ(stored("2026-03-12", "hyper"), 15 * 60);
  EXPECT_EQ(timer->state().remainingMs, 20 * 60'000);
  timer->adjust(0);
  EXPECT_EQ(timer->state().remainingMs, 1000);
  timer->adjust(90 * 60'000);
  EXPECT_EQ(timer->state().remainingMs, 25 * 60'000);
}

TEST_F(TimerTest, SkipAndResetDoNotCountTheRestOfThePhase) {
  open();
  timer->start();
  seconds(3);
  timer->skip();
  EXPECT_EQ(timer->state().phase, Phase::Short);
  EXPECT_TRUE(timer->state().running);
  // Three seconds are far below the 30 s threshold, so it is skip itself that writes them.
  EXPECT_EQ(stored("2026-03-12", "hyper"), 3);
  timer->reset();
  EXPECT_TRUE(timer->fresh());
  EXPECT_EQ(stored("2026-03-12", "scatter"), 0);
}

TEST_F(TimerTest, AFailedWriteKeepsTheTimePendingForTheNextWriteOut) {
  open();
  timer->start();
  // With the table renamed the insert fails. The write at the thirtieth tick is caught and its
  // 30,000 ms stay under their one day and kind.
  db.execute("ALTER TABLE focus_time RENAME TO focus_time_away");
  seconds(30);
  EXPECT_EQ(timer->pending().size(), 1u);
  db.execute("ALTER TABLE focus_time_away RENAME TO focus_time");
  seconds(1);
  timer->pause();
  // The failed 30 s and the one after them arrive together, with nothing lost or counted twice.
  EXPECT_EQ(stored("2026-03-12", "hyper"), 31);
  EXPECT_TRUE(timer->pending().empty());
}

}  // namespace
}  // namespace tomelin::focus
