/*
 * Runs the goal commands through a real Core on a temporary folder and checks both their answers
 * and the goal_log rows. The clock stands where the UTC day and the local day differ, so a mix-up
 * of the two shows.
 */
#include <gtest/gtest.h>

#include "core/service/core.h"
#include "core/store/days.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

// 2026-03-10 23:30 UTC is already 2026-03-11 in Berlin.
constexpr int64_t kLateEvening = 1'773'185'400'000;

// The core is built from folder and clock, so it must stay declared after them.
struct GoalCommands : ::testing::Test {
  testing::TempFolder folder;
  std::shared_ptr<store::FakeClock> clock = std::make_shared<store::FakeClock>(kLateEvening, "Europe/Berlin");
  Core core{{folder.path(), clock}};

  Json call(const std::string& name, Json args = Json::object()) {
    auto r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
};

TEST_F(GoalCommands, SavingWritesOneRowForTheLocalDay) {
  EXPECT_EQ(call("goals.has"), false);
  EXPECT_EQ(call("goals.today"), nullptr);
  EXPECT_EQ(call("goals.set", {{"pages", 30}}), 30);
  EXPECT_EQ(call("goals.set", {{"pages", 12.6}}), 13);
  EXPECT_EQ(call("goals.has"), true);
  EXPECT_EQ(call("goals.today"), 13);
  // The second save replaced the first: one row, holding 12.6 rounded to 13.
  auto rows = core.db().select("SELECT effective_date, pages FROM goal_log");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["effective_date"], "2026-03-11");
  EXPECT_EQ(rows[0]["pages"], 13);
}

TEST_F(GoalCommands, TodayIgnoresGoalsThatStartLater) {
  core.db().execute("INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ($1, $2, $3)",
                    {"2026-03-01", 20, "t"});
  // Inserted directly because goals.set writes only for today. 2026-03-12 lies after the local
  // 2026-03-11, so 20 stays in force.
  core.db().execute("INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ($1, $2, $3)",
                    {"2026-03-12", 90, "t"});
  EXPECT_EQ(call("goals.today"), 20);
}

TEST_F(GoalCommands, ValuesOutsideTheRangeAreClamped) {
  EXPECT_EQ(call("goals.set", {{"pages", 0}}), 1);
  EXPECT_EQ(call("goals.set", {{"pages", 10001}}), 10000);
  // Bypasses call(), which would fail the test on this expected error.
  auto missing = core.invokeAndWait("goals.set", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "Missing argument: pages");
}

}  // namespace
}  // namespace tomelin::service
