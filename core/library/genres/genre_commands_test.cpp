// The genre and shelf commands as the user interface calls them, on a real core and database.
#include <gtest/gtest.h>

#include <mutex>

#include "core/library/genres/choose_shelf.h"
#include "core/library/genres/open_library.h"
#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

// Gives each test its own folder, clock and core. The folder and clock are declared before the
// core because it is built from them, and members are destroyed in reverse order, so the core goes
// first.
struct GenreCommandsFixture : ::testing::Test {
  testing::TempFolder folder;
  std::shared_ptr<store::FakeClock> clock = std::make_shared<store::FakeClock>(1'800'000'000'000);
  Core core{{folder.path(), clock}};

  GenreCommandsFixture() {
    // Nothing listens on port 1: a lookup that slipped through would fail here, never reach the internet.
    store::putSetting(core.db(), library::kOpenLibraryUrlSetting, "http://127.0.0.1:1", core.now());
  }
  // Invokes a command and waits for its answer. A failure is recorded with the command's name and
  // error, but the test carries on with whatever value came back.
  Json ok(const std::string& name, Json args = Json::object()) {
    CommandResult r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
};

// Shelf names are compared without regard to case: "fiction" is refused after "Fiction", and the
// message quotes the name as it was typed the second time.
TEST_F(GenreCommandsFixture, ShelfCommandsAnswerTheShelfIdOrTheReadersMessage) {
  ok("shelves.seed");
  std::string id = ok("shelves.create", {{"name", "Fiction"}})["shelfId"];
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(id.rfind("shelf:", 0), 0u);
  CommandResult refused = core.invokeAndWait("shelves.create", {{"name", "fiction"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "There is already a shelf called \"fiction\".");

  store::insertBook(core.db(), {"b1", "Money Basics", "", "Uncategorized", "txt", "b1.txt", "h1", 1, "books/b1.txt", {}},
                    core.now());
  ok("shelves.moveBook", {{"bookId", "b1"}, {"shelfId", id}});
  Json view = ok("shelves.view", {{"locale", "en"}});
  Json fiction;
  // If no shelf has the id, fiction stays null and the assertion below stops the test before it is
  // indexed.
  for (const auto& e : view) {
    if (e["id"] == id) fiction = e;
  }
  ASSERT_TRUE(fiction.is_object());
  EXPECT_EQ(fiction["books"].size(), 1u);
  EXPECT_EQ(fiction["books"][0]["genre"], "Fiction");
  EXPECT_TRUE(fiction["shown"].get<bool>());
  EXPECT_EQ(core.invokeAndWait("shelves.delete", {{"id", "genre:uncategorized"}}).error,
            "The Uncategorized shelf can’t be deleted.");
}

// Only rows are inserted, no book files, so the titles decide: "money" leads to Financial Advice
// and "sleep" to Health & Wellness, then to its sub-genre Sleep. Neither title gets as far as a
// lookup.
TEST_F(GenreCommandsFixture, SortingReportsProgressAndTheResultMessage) {
  ok("shelves.seed");
  store::insertBook(core.db(), {"b1", "Money Basics", "", "Uncategorized", "txt", "b1.txt", "h1", 1, "books/b1.txt", {}},
                    core.now());
  store::insertBook(core.db(), {"b2", "Sleep Well", "", "Uncategorized", "txt", "b2.txt", "h2", 1, "books/b2.txt", {}},
                    core.now());
  std::mutex mutex;
  std::vector<Json> progress;
  // Progress is published from the background job, hence the lock around the shared vector.
  auto unsubscribe = core.events().subscribe([&](const std::string& name, const Json& data) {
    std::lock_guard lock(mutex);
    if (name == "genres.sort-progress") progress.push_back(data);
  });
  Json result = ok("genres.sortLibrary");
  EXPECT_EQ(result["moved"], 2);
  EXPECT_EQ(result["message"], "✅ Sorted your library: 2 books moved.");
  EXPECT_EQ(store::getSetting(core.db(), library::kAutoSortVersionSetting), "3");
  {
    std::lock_guard lock(mutex);
    // Two books give three events: 0 of 2, 1 of 2 and the closing 2 of 2.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back(), (Json{{"done", 2}, {"total", 2}}));
  }
  EXPECT_EQ(ok("genres.sortLibrary")["message"], "✅ Every book is already on the right shelf.");
  // The subscriber refers to local variables, while the core outlives them as a fixture member, so
  // it has to be removed before the test ends.
  unsubscribe();

  // "Fiction" marks the subjects as fiction, and "Love stories" then meets the Romance rule, which
  // stands before the plain Fiction rule.
  Json choice = ok("genres.chooseShelf", {{"facts", {{"title", "x"}, {"subjects", {"Fiction", "Love stories"}}}}});
  EXPECT_EQ(choice["shelf"], "Romance");
  EXPECT_EQ(choice["step"], "subjects");
}

// The sort version is recorded even when there was nothing to sort.
TEST_F(GenreCommandsFixture, SortingAnEmptyLibraryHasNothingToSay) {
  Json result = ok("genres.sortLibrary");
  EXPECT_EQ(result["moved"], 0);
  EXPECT_FALSE(result.contains("message")) << result.dump();
  EXPECT_EQ(store::getSetting(core.db(), library::kAutoSortVersionSetting), "3");
}

TEST_F(GenreCommandsFixture, LookupSettingIsOnUntilTurnedOff) {
  EXPECT_EQ(ok("genres.getLookup"), true);
  ok("genres.setLookup", {{"on", false}});
  EXPECT_EQ(store::getSetting(core.db(), library::kGenreLookupSetting), "0");
  EXPECT_EQ(ok("genres.getLookup"), false);
}

}  // namespace
}  // namespace tomelin::service
