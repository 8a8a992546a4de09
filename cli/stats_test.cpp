/*
 * Fills a temporary folder through one core and checks what printStats reads back through another.
 */
#include "cli/stats.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

TEST(StatsCommand, PrintsTodaysSnapshotFromTheDataFolder) {
  testing::TempFolder folder;
  std::string today;
  {
    // The inner scope closes this core before printStats opens its own on the same folder; today
    // comes from the core's clock, so the rows fall on its current day.
    service::Core core({folder.path(), nullptr});
    today = store::localDay(core.clock());
    store::setGoal(core.db(), 12, today, core.now());
    store::insertPages(core.db(), "b", {1, 2, 3}, core.now(), today, "dev");
  }
  std::ostringstream out, err;
  ASSERT_EQ(printStats(folder.path(), out, err), 0) << err.str();
  auto json = nlohmann::json::parse(out.str());
  EXPECT_EQ(json["today"], today);
  EXPECT_EQ(json["goal"], 12);
  EXPECT_EQ(json["pagesToday"], 3);
  EXPECT_EQ(json["streak"]["current"], 0);
  EXPECT_EQ(json["chart"].size(), 7u);
}

}  // namespace
}  // namespace tomelin::cli
