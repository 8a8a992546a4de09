/*
 * Exercises the tracker and statistics commands end to end: a Core on a temporary folder, a fake
 * clock moved by hand, and explicit ticks in place of waiting. Tests insert a book, open the
 * tracker, report screens and let time pass, then compare the events, the command answers and the
 * pages stored in the database. The countdown for a screen in these tests is 15 seconds, which
 * explains the reading times of 15 to 20 seconds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

constexpr int64_t kMorning = 1'773'136'800'000;  // 2026-03-10 10:00 UTC

// Member order matters: core needs folder and clock, and the subscription needs core, mutex and
// events. Teardown runs in reverse, so events and mutex are gone before the core is.
struct ProgressCommands : ::testing::Test {
  testing::TempFolder folder;
  std::shared_ptr<store::FakeClock> clock = std::make_shared<store::FakeClock>(kMorning, "UTC");
  Core core{{folder.path(), clock}};
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  // Keeps tracker events only. The lock is there because the core loop may publish while the test
  // thread reads the list.
  std::function<void()> unsubscribe = core.events().subscribe([this](const std::string& name, const Json& data) {
    std::lock_guard lock(mutex);
    if (name.rfind("tracker-", 0) == 0) events.emplace_back(name, data);
  });

  // Must come before the members go: the core shuts down after events and mutex are destroyed, and
  // a late event would otherwise write into them.
  ~ProgressCommands() override { unsubscribe(); }

  // A failed command marks the test as failed but does not stop it; the caller still gets r.value.
  Json call(const std::string& name, Json args = Json::object()) {
    auto r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  // Lets ms pass on the tracker's one-second ticks.
  void readFor(int64_t ms) {
    // The clock moves before each tick so that the tick sees the new second. Times are rounded up
    // to whole seconds: 1500 gives two ticks.
    for (int64_t done = 0; done < ms; done += 1000) {
      clock->advance(1000);
      call("tracker.tick");
    }
  }
  std::vector<std::pair<std::string, Json>> eventsNamed(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& e : events)
      if (e.first == name) out.push_back(e);
    return out;
  }
};

// Two screens are read: pages 1 and 2 for 20 seconds, then page 3, the last, for 15. That gives
// one credit of 2 pages, one of 1 page and a single finish.
TEST_F(ProgressCommands, ReadingThroughCommandsCountsPagesAndFinishesTheBook) {
  store::NewBook book{"b1", "Book", "A", "Uncategorized", "epub", "b.epub", "h", 1, "books/b1.epub", {}};
  store::insertBook(core.db(), book, "2026-01-01T00:00:00.000Z");
  call("goals.set", {{"pages", 2}});

  call("tracker.open", {{"bookId", "b1"}, {"openingEligible", true}});
  EXPECT_EQ(call("tracker.page", {{"start", 1}, {"end", 2}, {"total", 3}, {"turn", 0}})["canCount"], true);
  readFor(20'000);
  // 20 seconds are more than the countdown needs; the remainder stops at 0 and does not go
  // negative.
  EXPECT_EQ(call("tracker.status")["remainingMs"], 0);
  call("tracker.page", {{"start", 3}, {"end", 3}, {"total", 3}, {"turn", 1}, {"atEnd", true}});
  readFor(15'000);
  // The answer comes after the opening's writes, so the database and statistics checks below see
  // them.
  call("tracker.close");

  auto credits = eventsNamed("tracker-credit");
  ASSERT_EQ(credits.size(), 2u);
  EXPECT_EQ(credits[0].second["pages"], 2);
  EXPECT_EQ(credits[1].second["pages"], 1);
  auto finished = eventsNamed("tracker-finished");
  ASSERT_EQ(finished.size(), 1u);
  // The inserted book had no finished_at when it was opened.
  EXPECT_EQ(finished[0].second["firstFinish"], true);
  EXPECT_EQ(eventsNamed("tracker-status").front().second["remainingMs"], 15'000);

  EXPECT_EQ(store::pagesReadOf(core.db(), "b1"), (std::vector<int64_t>{1, 2, 3}));
  Json snapshot = call("stats.snapshot");
  EXPECT_EQ(snapshot["pagesToday"], 3);
  EXPECT_EQ(snapshot["streak"]["current"], 1);
  EXPECT_EQ(snapshot["finishedBooks"], 1);
  EXPECT_EQ(snapshot["chartScale"]["max"], 3);
  EXPECT_EQ(snapshot["year"].back()["level"], 4);  // 3 pages against a goal of 2
  Json badge = call("stats.badge");
  EXPECT_EQ(badge["goalMet"], true);
  EXPECT_EQ(badge["streak"], 1);
}

// The inactive state is stored without an open tracker and applied at the opening. 20 seconds in
// an inactive window leave the full 15'000 ms; 15 seconds in an active one bring it to 0.
TEST_F(ProgressCommands, WindowActivityReportedBeforeTheOpeningStillApplies) {
  store::NewBook book{"b2", "Book", "A", "Uncategorized", "epub", "b.epub", "h2", 1, "books/b2.epub", {}};
  store::insertBook(core.db(), book, "2026-01-01T00:00:00.000Z");
  call("tracker.visibility", {{"active", false}});
  call("tracker.open", {{"bookId", "b2"}});
  call("tracker.page", {{"start", 1}, {"end", 1}, {"total", 9}});
  readFor(20'000);
  EXPECT_EQ(call("tracker.status")["remainingMs"], 15'000);
  call("tracker.visibility", {{"active", true}});
  readFor(15'000);
  EXPECT_EQ(call("tracker.status")["remainingMs"], 0);
  call("tracker.close");
  // With no tracker open, the status is null itself, not an object with a null remainingMs.
  EXPECT_EQ(call("tracker.status"), nullptr);
}

// Covers text books with and without words. A file that cannot be read is not taken for an empty
// one, so its page counts.
TEST_F(ProgressCommands, AnEmptyTextFileHasNothingToCount) {
  struct Case {
    std::string id;
    std::optional<std::string> bytes;  // none: the file is missing
    bool counts;
  };
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"blank", " \n\n\t \r\n", false},
      {"words", "Once upon a time.", true},
      {"missing", std::nullopt, true},  // the reader says it cannot be opened
  };
  std::filesystem::create_directories(core.dataFolder() / "books");
  for (const auto& c : cases) {
    store::NewBook book{c.id, c.id, "", "Uncategorized", "txt", c.id + ".txt", "h" + c.id, 1, "books/" + c.id + ".txt", {}};
    store::insertBook(core.db(), book, "2026-01-01T00:00:00.000Z");
    if (c.bytes) std::ofstream(core.dataFolder() / "books" / (c.id + ".txt"), std::ios::binary) << *c.bytes;
    call("tracker.open", {{"bookId", c.id}});
    EXPECT_EQ(call("tracker.page", {{"start", 1}, {"end", 1}, {"total", 1}})["canCount"], c.counts) << c.id;
    // One second past the countdown, so a page that can count has had its time.
    readFor(16'000);
    // Must not get round the rule: for a book without text, marking the screen read still stores
    // no page.
    call("tracker.markRead");
    EXPECT_EQ(call("tracker.status")["remainingMs"].is_null(), !c.counts) << c.id;
    call("tracker.close");
    EXPECT_EQ(store::pagesReadOf(core.db(), c.id).size(), c.counts ? 1u : 0u) << c.id;
  }
}

// Uses no fixture because the core has to be destroyed in mid-test. Leaving the inner scope shuts
// it down without tracker.close, and a second core on the same folder then reads what was saved.
TEST(ProgressShutdown, ABookStillOpenWhenTheCoreStopsKeepsWhatWasRead) {
  testing::TempFolder folder;
  auto clock = std::make_shared<store::FakeClock>(kMorning, "UTC");
  {
    Core core{{folder.path(), clock}};
    store::NewBook book{"b3", "Book", "A", "Uncategorized", "epub", "b.epub", "h3", 1, "books/b3.epub", {}};
    store::insertBook(core.db(), book, "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(core.invokeAndWait("tracker.open", {{"bookId", "b3"}}).ok);
    ASSERT_TRUE(core.invokeAndWait("tracker.page", {{"start", 1}, {"end", 1}, {"total", 9}}).ok);
    ASSERT_TRUE(core.invokeAndWait("tracker.page", {{"start", 2}, {"end", 2}, {"total", 9}, {"turn", 1}}).ok);
    for (int i = 0; i < 20; ++i) {
      clock->advance(1000);
      core.invokeAndWait("tracker.tick", Json::object());
    }
    // Left backwards: the screen's page counts only when the opening ends.
    ASSERT_TRUE(core.invokeAndWait("tracker.page", {{"start", 1}, {"end", 1}, {"total", 9}, {"turn", -1}}).ok);
  }
  Core again{{folder.path(), clock}};
  // Page 2 had 20 seconds on screen. Page 1 was shown twice, but no time passed on the clock
  // either time, so it is not stored.
  EXPECT_EQ(store::pagesReadOf(again.db(), "b3"), (std::vector<int64_t>{2}));
}

TEST_F(ProgressCommands, PageEventsWithoutAnOpenBookFailWithAClearText) {
  auto r = core.invokeAndWait("tracker.page", {{"start", 1}, {"end", 1}, {"total", 3}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "No book is open in the reader");
  // 6 of 30 pages is 20% and 16 of 30 is about 53%, so the step passes 50.
  EXPECT_EQ(call("goals.milestones", {{"before", 6}, {"after", 16}, {"goal", 30}})["highest"], 50);
}

TEST_F(ProgressCommands, ABookWhoseReadPagesCannotBeLoadedOpensNoTracker) {
  store::NewBook book{"b1", "Book", "A", "Uncategorized", "epub", "b.epub", "h", 1, "books/b1.epub", {}};
  store::insertBook(core.db(), book, "2026-01-01T00:00:00.000Z");
  // Makes loading the read pages fail while the book's own row can still be found.
  core.db().execute("ALTER TABLE pages_read RENAME TO pages_read_away");

  auto opened = core.invokeAndWait("tracker.open", {{"bookId", "b1"}, {"openingEligible", true}});
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.error,
            "Your reading progress for this book couldn’t be loaded, so the pages you read now wouldn’t count. "
            "Try opening the book again.");
  // The failed opening left no tracker behind, so page reports are refused and the status is null.
  EXPECT_FALSE(core.invokeAndWait("tracker.page", {{"start", 1}, {"end", 2}, {"total", 3}}).ok);
  EXPECT_TRUE(call("tracker.status").is_null());
}

}  // namespace
}  // namespace tomelin::service
