/*
 * Runs the shelf operations, the shelf view, the genre choice and the library sort against a real
 * database in a temporary folder. Each fixture test starts from freshly seeded shelves, adds book
 * rows, calls the operations with fixed times and then reads back raw rows or the view. A book is
 * tied to its shelf by the text in its genre column, so many cases check that renaming, moving or
 * deleting rewrites that text and marks the book as hand placed. Slugs and author keys are tested
 * without a database.
 */
#include "core/library/shelves/shelves.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/library/genres/choose_shelf.h"
#include "core/library/shelves/shelf_view.h"
#include "core/store/migrations.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::library {
namespace {

using store::Json;

// Rows set up at kT0 and changed at kT1 show by their updated_at whether an operation wrote them.
constexpr const char* kT0 = "2026-03-01T10:00:00.000Z";
constexpr const char* kT1 = "2026-03-01T11:00:00.000Z";

// Members are built in the order written, and each needs the one before it: the service opens its
// files in the folder, the store uses the service, and db refers to what the store hands out. They
// are torn down in reverse, so the folder outlives the service.
struct ShelvesFixture : ::testing::Test {
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store store{sql};
  store::StoreHandle& db = store.getStore();

  // The body runs after the members are ready, so the seeding has an open store, and each fixture
  // test begins with the sixteen built-in rows.
  ShelvesFixture() { seedShelves(db); }

  // Writes only the book row: no shelf is made for the genre and no file is created at the stored
  // path. File name, path and default title come from the id, so books with different ids do not
  // collide.
  void addBook(const std::string& id, const std::string& genre, const std::string& author = "",
               const std::string& title = "") {
    store::insertBook(db, {id, title.empty() ? "Title " + id : title, author, genre, "epub", id + ".epub", "h" + id, 1,
                           "books/" + id + ".epub", std::nullopt},
                      kT0);
  }
  // at(0) throws when no row matches, so a wrong id fails the test instead of comparing against
  // nothing.
  Json book(const std::string& id) { return db.select("SELECT * FROM books WHERE id = $1", {id}).at(0); }
  // Does not filter on deleted_at, so tests can also look at the row a deleted shelf leaves
  // behind.
  Json shelf(const std::string& id) { return db.select("SELECT * FROM shelves WHERE id = $1", {id}).at(0); }
  // Keeps the order of the view and leaves out hidden entries, so one comparison checks both which
  // shelves appear and where.
  std::vector<std::string> shownNames() {
    std::vector<std::string> names;
    for (const auto& e : shelfView(db, "en")) {
      if (e.shown) names.push_back(e.name);
    }
    return names;
  }
  // Gives an empty list both for a shelf without books and for one that is not in the view.
  std::vector<std::string> bookIdsOn(const std::string& shelfId) {
    for (const auto& e : shelfView(db, "en")) {
      if (e.id != shelfId) continue;
      std::vector<std::string> ids;
      for (const auto& b : e.books) ids.push_back(b["id"]);
      return ids;
    }
    return {};
  }
};

TEST(ShelfIds, SlugsOfGenreNames) {
  // The cases fix the rules: "&" becomes "and", accents are dropped, a run of other characters
  // becomes one hyphen, and none is left at either end. The apostrophe counts as such a character,
  // hence "children-s-books".
  const std::pair<std::string, std::string> cases[] = {
      {"Uncategorized", "uncategorized"},
      {"Cooking, Fitness, & Lifestyle", "cooking-fitness-and-lifestyle"},
      {"Health & Wellness", "health-and-wellness"},
      {"Café Éclair", "cafe-eclair"},
      {"  --Sci-Fi!! ", "sci-fi"},
      {"Children's Books", "children-s-books"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(genreSlug(name), slug) << name;
  EXPECT_EQ(genreShelfId(""), "genre:uncategorized");
}

TEST_F(ShelvesFixture, SeedingWritesSixteenOldRowsOnceAndNeverRevivesADeletedShelf) {
  auto rows = db.select("SELECT id, name, sort_order, updated_at FROM shelves ORDER BY sort_order");
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0]["id"], "genre:personal-development-and-self-improvement");
  // Fifteen shelves span 10 to 150, and the gaps between them leave room for a sub-genre shelf
  // just after its parent. Uncategorized sits far beyond them at 100000, so shelves added later
  // still come before it.
  EXPECT_EQ(rows[0]["sort_order"], 10);
  EXPECT_EQ(rows[13]["id"], "genre:cooking-fitness-and-lifestyle");
  EXPECT_EQ(rows[14]["sort_order"], 150);
  EXPECT_EQ(rows[15]["id"], "genre:uncategorized");
  EXPECT_EQ(rows[15]["sort_order"], 100000);
  // The seeded date is earlier than kT0, so any later write to a built-in row is visible.
  for (const auto& r : rows) EXPECT_EQ(r["updated_at"], "2000-01-01T00:00:00.000Z");

  ASSERT_TRUE(deleteShelf(db, "genre:financial-advice", kT1).ok);
  // Deleting keeps the row and sets deleted_at. Seeding again must neither clear that mark nor
  // insert a second row, so the count below stays at 16.
  seedShelves(db);
  EXPECT_FALSE(shelf("genre:financial-advice")["deleted_at"].is_null());
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM shelves")[0]["n"], 16);
}

TEST_F(ShelvesFixture, NameRules) {
  ShelfResult fiction = createShelf(db, "  Fiction ", kT0);
  ASSERT_TRUE(fiction.ok);
  EXPECT_EQ(shelf(fiction.shelfId)["name"], "Fiction");
  EXPECT_EQ(fiction.shelfId.rfind("shelf:", 0), 0u);
  // The largest ordinary value is 150, so the new shelf gets 160. Counting Uncategorized would
  // give 100010 and put the shelf behind it.
  EXPECT_EQ(shelf(fiction.shelfId)["sort_order"], 160) << "10 after the largest, Uncategorized excepted";
  EXPECT_EQ(shelf(fiction.shelfId)["user_created"], 1);

  // Clashes are found regardless of case, and the message quotes the name as typed, not as the
  // existing shelf spells it.
  const std::pair<std::string, std::string> refused[] = {
      {"fiction", "There is already a shelf called \"fiction\"."},
      {"health & WELLNESS", "There is already a shelf called \"health & WELLNESS\"."},
      {"   ", "Please give the shelf a name."},
      {std::string(61, 'x'), "Please use at most 60 characters."},
  };
  for (const auto& [name, message] : refused) {
    ShelfResult r = createShelf(db, name, kT0);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.message, message) << name;
  }
  // 20 + 5 + 35 makes 60 characters, but each é takes two bytes in UTF-8, so the text is 65 bytes
  // long. The limit must count characters, or this name would be refused.
  EXPECT_TRUE(createShelf(db, std::string(20, 'x') + "ééééé" + std::string(35, 'y'), kT0).ok) << "60 characters";

  // Its own name in another case is not a clash.
  EXPECT_TRUE(renameShelf(db, fiction.shelfId, "FICTION", kT1).ok);
  EXPECT_EQ(shelf(fiction.shelfId)["name"], "FICTION");
  EXPECT_EQ(renameShelf(db, fiction.shelfId, "Sleep & more", kT1).ok, true);
  EXPECT_EQ(renameShelf(db, fiction.shelfId, "Financial advice", kT1).message,
            "There is already a shelf called \"Financial advice\".");
  // Books of deleted shelves are sent to Uncategorized by name, so that shelf has to keep both its
  // name and its existence.
  EXPECT_EQ(renameShelf(db, "genre:uncategorized", "Misc", kT1).message, "The Uncategorized shelf can’t be renamed.");
  EXPECT_EQ(deleteShelf(db, "genre:uncategorized", kT1).message, "The Uncategorized shelf can’t be deleted.");

  // A deleted shelf's name is free again.
  ASSERT_TRUE(deleteShelf(db, "genre:financial-advice", kT1).ok);
  EXPECT_TRUE(createShelf(db, "Financial Advice", kT1).ok);
}

TEST_F(ShelvesFixture, RenamingMovesTheShelfsBooksAsHandPlaced) {
  addBook("a", "Health & Wellness");
  // The different case and the trailing space check that books are matched to the shelf loosely.
  // An exact comparison with the shelf's name would leave this book behind.
  addBook("b", "health & wellness ");
  addBook("c", "Financial Advice");
  ASSERT_TRUE(renameShelf(db, "genre:health-and-wellness", "Body", kT1).ok);
  EXPECT_EQ(book("a")["genre"], "Body");
  EXPECT_EQ(book("b")["genre"], "Body");
  // The mark matters after a rename: the library sort skips hand-placed books, so it cannot move
  // them off the renamed shelf.
  EXPECT_EQ(book("a")["genre_is_manual"], 1);
  EXPECT_EQ(book("a")["updated_at"], kT1);
  EXPECT_EQ(book("c")["genre_is_manual"], 0);
  EXPECT_EQ(shelf("genre:health-and-wellness")["updated_at"], kT1);
  // A new book of the old genre still lands there: the built-in shelf is found by its id.
  std::vector<Shelf> shelves = listShelves(db);
  EXPECT_EQ(shelfNameForGenre(shelves, "Health & Wellness"), "Body");
  EXPECT_EQ(shelfIdForGenre(shelves, "Health & Wellness"), "genre:health-and-wellness");
}

TEST_F(ShelvesFixture, DeletingHealthSendsItsBooksAndLaterHealthBooksToUncategorized) {
  addBook("a", "Health & Wellness");
  // Passing an order gives the book a position, so the null check below shows that deleting the
  // shelf clears it.
  ASSERT_TRUE(moveBook(db, "a", "genre:health-and-wellness", std::vector<std::string>{"a"}, kT0).ok);
  ASSERT_TRUE(deleteShelf(db, "genre:health-and-wellness", kT1).ok);
  Json a = book("a");
  EXPECT_EQ(a["genre"], "Uncategorized");
  EXPECT_EQ(a["genre_is_manual"], 1);
  EXPECT_TRUE(a["shelf_position"].is_null());
  Json s = shelf("genre:health-and-wellness");
  EXPECT_EQ(s["deleted_at"], kT1);
  EXPECT_EQ(s["updated_at"], kT1);

  // The title points to health, whose shelf is deleted and has no parent to fall back on, so the
  // choice ends at Uncategorized.
  EXPECT_EQ(chooseShelf(db, {"Health and Longevity", "", {}, "", ""}, nullptr).shelf, "Uncategorized");
  ensureGenreShelves(db, kT1);
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM shelves")[0]["n"], 16) << "no new shelf for a deleted genre";
  EXPECT_EQ(deleteShelf(db, "genre:health-and-wellness", kT1).message, "That shelf no longer exists.");
  EXPECT_EQ(moveBook(db, "a", "genre:health-and-wellness", std::nullopt, kT1).message, "That shelf no longer exists.");
}

TEST_F(ShelvesFixture, ADeletedSubGenreShelfSendsItsBooksToTheParent) {
  addBook("s", "Sleep");
  // Sleep is not among the seeded shelves. Without this call there would be no genre:sleep row to
  // delete.
  ensureGenreShelves(db, kT0);
  ASSERT_TRUE(deleteShelf(db, "genre:sleep", kT1).ok);
  ShelfChoice choice = chooseShelf(db, {"Sleep Better Tonight", "", {"Insomnia", "Sleep"}, "", ""}, nullptr);
  // The choice keeps the detected genre apart from the shelf: the genre stays "Sleep" while the
  // shelf climbs to the nearest live parent.
  EXPECT_EQ(choice.genre, "Sleep");
  EXPECT_EQ(choice.shelf, "Health & Wellness");
}

TEST_F(ShelvesFixture, GenreShelvesAreMadeForGenresInUse) {
  addBook("s", "Sleep");
  addBook("p", "Poetry");
  // Differs from the book before only in case and gives the same slug, so the two share one shelf.
  addBook("p2", "poetry");
  addBook("f", "Financial Advice");
  addBook("d", "Debt & Budgeting");
  ASSERT_TRUE(deleteShelf(db, "genre:financial-advice", kT0).ok);  // Debt's parent has no live shelf now
  ensureGenreShelves(db, kT1);
  Json sleep = shelf("genre:sleep");
  // A sub-genre with a live parent takes the parent's number plus one, here 30 + 1. Debt &
  // Budgeting below has lost its parent and goes to the end instead, at 150 + 10.
  EXPECT_EQ(sleep["sort_order"], 31) << "right after Health & Wellness (30)";
  EXPECT_EQ(sleep["name"], "Sleep");
  EXPECT_EQ(sleep["user_created"], 0);
  EXPECT_EQ(sleep["updated_at"], kT1);
  // Books are taken in the order they were added (here: by id), each new shelf 10 after the last.
  EXPECT_EQ(shelf("genre:debt-and-budgeting")["sort_order"], 160);
  EXPECT_EQ(shelf("genre:poetry")["sort_order"], 170);
  // The 16 seeded rows, the deleted one included, plus Sleep, Debt & Budgeting and Poetry make 19.
  // Financial Advice is neither revived nor made again, although a book was added with that genre.
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM shelves")[0]["n"], 19);
}

TEST_F(ShelvesFixture, ReorderWritesOnlyChangedRows) {
  // The list comes in shelf order, so its first three entries hold 10, 20 and 30. The third keeps
  // 30 in the new order, which is why its row must stay untouched.
  auto before = listShelves(db);
  // Swap the first two built-in shelves.
  ASSERT_TRUE(reorderShelves(db, {before[1].id, before[0].id, before[2].id}, kT1).ok);
  EXPECT_EQ(shelf(before[1].id)["sort_order"], 10);
  EXPECT_EQ(shelf(before[0].id)["sort_order"], 20);
  EXPECT_EQ(shelf(before[0].id)["updated_at"], kT1);
  EXPECT_EQ(shelf(before[2].id)["updated_at"], "2000-01-01T00:00:00.000Z") << "unchanged rows are not written";
}

TEST_F(ShelvesFixture, ArrangingMovingAndSortingByAuthorAgain) {
  const std::string habits = "genre:habits-and-productivity";
  addBook("a", "Habits & Productivity", "Zed Young");
  addBook("b", "Habits & Productivity", "Ann Adams");
  addBook("c", "Habits & Productivity", "Mo Miller");
  // The keys are "adams ann", "miller mo" and "young zed", which gives b, c, a whatever the order
  // of adding.
  EXPECT_EQ(bookIdsOn(habits), (std::vector<std::string>{"b", "c", "a"})) << "by author";

  // Arranging switches the shelf to manual order and numbers the listed books from 0.
  ASSERT_TRUE(arrangeShelf(db, habits, {"a", "b", "c"}, kT1).ok);
  EXPECT_EQ(shelf(habits)["manual_order"], 1);
  EXPECT_EQ(book("a")["shelf_position"], 0);
  EXPECT_EQ(book("c")["shelf_position"], 2);
  EXPECT_EQ(bookIdsOn(habits), (std::vector<std::string>{"a", "b", "c"}));

  // Onto a hand-arranged shelf without an order: last.
  addBook("d", "Sleep", "Aaron Aa");
  // Makes genre:sleep, which the move of book a further down needs as its target.
  ensureGenreShelves(db, kT0);
  ASSERT_TRUE(moveBook(db, "d", habits, std::nullopt, kT1).ok);
  EXPECT_EQ(book("d")["genre"], "Habits & Productivity");
  EXPECT_EQ(book("d")["genre_is_manual"], 1);
  // Positions 0 to 2 are taken, so the newcomer gets 3. Its author would have put it first on an
  // author-ordered shelf.
  EXPECT_EQ(book("d")["shelf_position"], 3);
  // Onto an author-ordered shelf: no position, the author decides.
  ASSERT_TRUE(moveBook(db, "a", "genre:sleep", std::nullopt, kT1).ok);
  EXPECT_TRUE(book("a")["shelf_position"].is_null());
  // With an order: exactly where it was dropped.
  ASSERT_TRUE(moveBook(db, "a", habits, std::vector<std::string>{"b", "a", "c", "d"}, kT1).ok);
  EXPECT_EQ(bookIdsOn(habits), (std::vector<std::string>{"b", "a", "c", "d"}));

  ASSERT_TRUE(unarrangeShelf(db, habits, kT1).ok);
  EXPECT_EQ(shelf(habits)["manual_order"], 0);
  EXPECT_TRUE(book("b")["shelf_position"].is_null());
  // With the positions cleared the author decides again: "aa aaron", "adams ann", "miller mo",
  // "young zed".
  EXPECT_EQ(bookIdsOn(habits), (std::vector<std::string>{"d", "b", "c", "a"}));
}

TEST(AuthorKey, LastNameFirstWithoutSuffixes) {
  // Text after a comma is the first name unless it is a suffix such as "Jr.", and only the first
  // of several authors counts. Accents stay, unlike in slugs. A name that is nothing but a suffix
  // is kept, as dropping it would leave no key.
  const std::pair<std::string, std::string> cases[] = {
      {"Smith, John", "smith john"},
      {"John Smith", "smith john"},
      {"John Smith Jr.", "smith john"},
      {"John Smith, Jr.", "smith john"},
      {"Martin Luther King III", "king martin luther"},
      {"Plato", "plato"},
      {"Ann Lee and Bo Park", "lee ann"},
      {"Ann Lee; Bo Park", "lee ann"},
      {"ÉMILE Zola & X", "zola émile"},
      {"Jr.", "jr."},
  };
  for (const auto& [author, key] : cases) EXPECT_EQ(authorKey(author), key) << author;
  // These bytes are higher than those of ordinary letters, so a book without an author sorts
  // behind the named ones.
  EXPECT_EQ(authorKey("  "), "\xEF\xBF\xBF");
}

TEST_F(ShelvesFixture, ViewShowsShelvesWithBooksAndTheReadersOwnInOrder) {
  addBook("u", "Uncategorized", "X");
  addBook("n1", "Habits & Productivity", "");
  addBook("n2", "Habits & Productivity", "Smith, John", "B");
  addBook("n3", "Habits & Productivity", "John Smith", "A");
  addBook("g", "Mystery & Thriller", "Q");  // no shelf yet
  addBook("x", "Financial Advice", "Q");
  // A shelf the reader made is shown even without books, while an empty built-in one is hidden.
  ASSERT_TRUE(createShelf(db, "Empty mine", kT0).ok);
  // Sends book x to Uncategorized, where its author Q places it before u although u was added
  // first.
  ASSERT_TRUE(deleteShelf(db, "genre:financial-advice", kT1).ok);

  EXPECT_EQ(shownNames(), (std::vector<std::string>{"Habits & Productivity", "Empty mine", "Mystery & Thriller",
                                                    "Uncategorized"}));
  // "Smith, John" and "John Smith" both give "smith john", so the titles decide and A comes before
  // B.
  EXPECT_EQ(bookIdsOn("genre:habits-and-productivity"), (std::vector<std::string>{"n3", "n2", "n1"}))
      << "same author key, then title; an empty author last";
  EXPECT_EQ(bookIdsOn("genre:uncategorized"), (std::vector<std::string>{"x", "u"})) << "Q before X";
  // Kept in a local variable because health points into it after the loop.
  auto view = shelfView(db, "en");
  EXPECT_EQ(view.back().id, "genre:uncategorized");
  const ShelfEntry* health = nullptr;
  for (const auto& e : view) {
    if (e.id == "genre:health-and-wellness") health = &e;
  }
  ASSERT_TRUE(health);
  EXPECT_FALSE(health->shown) << "an empty built-in shelf is hidden";
}

// The library sort over a real database, with facts handed in.
TEST_F(ShelvesFixture, SortLibraryMovesOnlyBooksNotPlacedByHand) {
  // Each book stands for one outcome of the sort: moved by its title, skipped as hand placed,
  // already right, moved by facts from its file, pointing outside the data folder, or unreadable.
  addBook("auto", "Uncategorized", "", "Money for Beginners");
  addBook("hand", "Uncategorized", "", "Money Talks");
  addBook("same", "Habits & Productivity", "", "Atomic Habits");
  addBook("file", "Uncategorized", "", "Untitled");
  addBook("escape", "Uncategorized", "", "Untitled Two");
  addBook("broken", "Uncategorized", "", "Untitled Three");
  db.execute("UPDATE books SET genre_is_manual = 1 WHERE id = 'hand'");
  db.execute("UPDATE books SET stored_path = '../outside.epub' WHERE id = 'escape'");
  // Gives the book a position on its old shelf, which the move must clear.
  db.execute("UPDATE books SET shelf_position = 4 WHERE id = 'auto'");

  // Milliseconds since 1970; this value is 2027-01-15T08:00:00.000Z, the updated_at expected
  // below.
  store::FakeClock clock(1'800'000'000'000);
  std::vector<std::string> read;
  std::vector<std::pair<int, int>> progress;
  SortOptions options;
  options.dataFolder = folder.path();
  // Stands in for the file reader and notes each path it is asked for. It captures the local lists
  // by reference, so they must live until the sort returns.
  options.readFacts = [&](const std::filesystem::path& file) {
    read.push_back(file.lexically_relative(folder.path()).string());
    // The sort has to absorb this for the one book: the broken book stays where it was and
    // progress still reaches 5 of 5.
    if (file.filename() == "broken.epub") throw std::runtime_error("unreadable");
    if (file.filename() != "file.epub") return BookFacts{};
    return BookFacts{"Title in the file", "Author in the file", {"Meditation"}, "", ""};
  };
  options.progress = [&](int done, int total) { progress.emplace_back(done, total); };
  int moved = sortLibrary(db, clock, options);

  // Only auto and file change shelf. The others are skipped, already right or left on
  // Uncategorized for want of facts.
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(book("auto")["genre"], "Financial Advice");
  EXPECT_TRUE(book("auto")["shelf_position"].is_null());
  EXPECT_EQ(book("auto")["updated_at"], "2027-01-15T08:00:00.000Z");
  EXPECT_EQ(book("hand")["genre"], "Uncategorized") << "placed by hand: never touched";
  EXPECT_EQ(book("same")["updated_at"], kT0) << "already right: not written";
  EXPECT_EQ(book("file")["genre"], "Meditation") << "facts read from the stored file";
  EXPECT_EQ(book("file")["title"], "Untitled") << "the row's title is kept";
  EXPECT_EQ(book("escape")["genre"], "Uncategorized") << "a path leaving the data folder is not read";
  EXPECT_EQ(book("broken")["genre"], "Uncategorized");
  EXPECT_EQ(std::count(read.begin(), read.end(), "books/escape.epub"), 0);
  EXPECT_EQ(std::count(read.begin(), read.end(), "books/broken.epub"), 1);
  // Six books less the hand-placed one leave five to sort. Progress is reported once at 0 and once
  // after each book, which makes six calls.
  ASSERT_EQ(progress.size(), 6u);
  EXPECT_EQ(progress.front(), std::make_pair(0, 5));
  EXPECT_EQ(progress.back(), std::make_pair(5, 5));
  EXPECT_EQ(sortResultMessage(0), "✅ Every book is already on the right shelf.");
  EXPECT_EQ(sortResultMessage(1), "✅ Sorted your library: 1 book moved.");
  EXPECT_EQ(sortResultMessage(2), "✅ Sorted your library: 2 books moved.");
}

}  // namespace
}  // namespace tomelin::library
