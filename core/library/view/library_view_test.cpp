// "library.view" on a real core and database: the one answer the library page draws from.
#include <gtest/gtest.h>

#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

struct LibraryViewFixture : ::testing::Test {
  testing::TempFolder folder;
  std::shared_ptr<store::FakeClock> clock = std::make_shared<store::FakeClock>(1'800'000'000'000);
  Core core{{folder.path(), clock}};

  Json ok(const std::string& name, Json args = Json::object()) {
    CommandResult r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  void addBook(const std::string& id, const std::string& title, const std::string& author, const std::string& genre) {
    store::insertBook(core.db(), {id, title, author, genre, "epub", id + ".epub", "h" + id, 1, "books/" + id + ".epub", {}},
                      core.now());
  }
  static const Json* shelf(const Json& view, const std::string& id) {
    for (const auto& s : view["shelves"]) {
      if (s["id"] == id) return &s;
    }
    return nullptr;
  }
};

TEST_F(LibraryViewFixture, AFirstStartSeedsTheShelvesAndAsksForAGoal) {
  Json view = ok("library.view", {{"seed", true}});
  EXPECT_EQ(view["needsGoal"], true);
  EXPECT_EQ(view["books"], Json::array());
  EXPECT_EQ(view["shelves"].size(), 16u);
  EXPECT_EQ(view["shelves"].back()["id"], "genre:uncategorized");
  for (const auto& s : view["shelves"]) EXPECT_FALSE(s["shown"].get<bool>()) << s["name"];

  ok("goals.set", {{"pages", 20}});
  EXPECT_EQ(ok("library.view")["needsGoal"], false);
}

TEST_F(LibraryViewFixture, AnswersTheLibraryListAndEachShelfsBooksInShelfOrder) {
  ok("library.view", {{"seed", true}});
  addBook("b1", "Deep Sleep", "Walker, Matthew", "Sleep");
  addBook("b2", "Zebra Dreams", "Anna Able", "Sleep");
  addBook("b3", "Quiet Rooms", "", "");
  std::string mine = ok("shelves.create", {{"name", "Keep for later"}})["shelfId"];

  Json view = ok("library.view", {{"locale", "en"}});
  EXPECT_EQ(view["books"], ok("library.list"));

  // A new genre gets its shelf right after its parent, holding its books by author.
  const Json* sleep = shelf(view, "genre:sleep");
  ASSERT_NE(sleep, nullptr);
  EXPECT_EQ(sleep->at("bookIds"), Json({"b2", "b1"}));
  EXPECT_EQ(sleep->at("sortOrder"), 31);
  EXPECT_TRUE(sleep->at("shown").get<bool>());
  EXPECT_EQ(shelf(view, "genre:uncategorized")->at("bookIds"), Json({"b3"}));
  // An empty shelf the reader made shows; an empty built-in one does not.
  EXPECT_TRUE(shelf(view, mine)->at("shown").get<bool>());
  EXPECT_EQ(shelf(view, mine)->at("bookIds"), Json::array());
  EXPECT_FALSE(shelf(view, "genre:financial-advice")->at("shown").get<bool>());

  // The same shelves, in the same order, as the shelf view the other screens use.
  Json shelves = ok("shelves.view", {{"locale", "en"}});
  ASSERT_EQ(shelves.size(), view["shelves"].size());
  for (size_t i = 0; i < shelves.size(); ++i) {
    EXPECT_EQ(shelves[i]["id"], view["shelves"][i]["id"]);
    Json ids = Json::array();
    for (const auto& b : shelves[i]["books"]) ids.push_back(b["id"]);
    EXPECT_EQ(ids, view["shelves"][i]["bookIds"]) << shelves[i]["name"];
  }
}

TEST_F(LibraryViewFixture, SeedsOnlyWhenAskedAndNeverBringsBackADeletedShelf) {
  Json unseeded = ok("library.view");
  EXPECT_EQ(unseeded["shelves"].size(), 0u);

  ok("library.view", {{"seed", true}});
  ok("shelves.delete", {{"id", "genre:financial-advice"}});
  Json view = ok("library.view", {{"seed", true}});
  EXPECT_EQ(shelf(view, "genre:financial-advice"), nullptr);
  EXPECT_EQ(view["shelves"].size(), 15u);
}

}  // namespace
}  // namespace tomelin::service
