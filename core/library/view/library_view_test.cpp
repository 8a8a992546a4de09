// "library.view" on a real core and database: the one answer the library page draws from.
#include <gtest/gtest.h>

#include "core/library/view/covers.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

// Runs the library commands against a core built afresh for each test, with its data in a
// temporary folder and a clock that moves when a test moves it. State goes in by two routes:
// commands through `ok`, and direct store writes through `addBook`, `read` and the store
// functions, which can record pages or times that the page's own commands do not. The tests then
// compare the JSON answers with the values expected. Rules that compare times need steps at
// different times, so `read` moves the clock on after itself and other steps advance it by hand.
struct LibraryViewFixture : ::testing::Test {
  testing::TempFolder folder;
  // In milliseconds since 1970 this is 2027-01-15 08:00 UTC, the "today" that the January 2027
  // dates in the tests below depend on. Another start time would change those expectations.
  std::shared_ptr<store::FakeClock> clock = std::make_shared<store::FakeClock>(1'800'000'000'000);
  // Declared after the folder and the clock because members are built in order and destroyed in
  // reverse: the core starts with both ready and is gone before the folder is.
  Core core{{folder.path(), clock, sync::CloudConfig{}}};  // no cloud: the first view says so

  // A failed command is recorded with its name and error, but the test carries on with whatever
  // value came back. Calls that are meant to fail therefore go to `invokeAndWait` directly.
  Json ok(const std::string& name, Json args = Json::object()) {
    CommandResult r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  void addBook(const std::string& id, const std::string& title, const std::string& author, const std::string& genre) {
    store::insertBook(core.db(), {id, title, author, genre, "epub", id + ".epub", "h" + id, 1, "books/" + id + ".epub", {}},
                      core.now());
  }
  void addBook(const std::string& id, const std::string& title, std::optional<std::string> cover = std::nullopt) {
    store::insertBook(core.db(), {id, title, "", "", "epub", id + ".epub", "h" + id, 1, "books/" + id + ".epub", cover},
                      core.now());
  }
  // Opens the book at the current time and reads `pages` new pages of its `total`, leaving it on the last.
  void read(const std::string& id, int64_t pages, int64_t total = 300) {
    store::touchOpened(core.db(), id, core.now());
    store::setBookLayout(core.db(), id, total, "", core.now());
    std::vector<int64_t> numbers;
    // Numbering continues from the count of pages already stored, so repeated calls give new
    // pages: after 12 pages, reading 8 more adds 13 to 20. This holds while the stored pages run
    // from 1 without gaps.
    int64_t first = static_cast<int64_t>(store::pagesReadOf(core.db(), id).size()) + 1;
    for (int64_t p = first; p < first + pages; ++p) numbers.push_back(p);
    store::insertPages(core.db(), id, numbers, core.now(), store::localDay(core.clock()), "device");
    store::savePosition(core.db(), id, "cfi", first + pages - 1, core.now());
    // The minute passes after the writes, so the next `read` opens its book at a later time and
    // "most recently opened" has no ties. It also puts a following command later than the pages
    // just read.
    clock->advance(60'000);
  }
  // The pointer leads into `view` itself, so it is valid only as long as that answer lives. Null
  // means the book is not in the list, and callers that dereference the result at once rely on it
  // being there.
  static const Json* book(const Json& view, const std::string& id) {
    for (const auto& b : view["books"]) {
      if (b["id"] == id) return &b;
    }
    return nullptr;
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
  EXPECT_EQ(view["cloudConfigured"], false);
  EXPECT_EQ(view["books"], Json::array());
  // These are the built-in shelves alone, as no book has brought in a genre yet. They are all in
  // the answer but not shown, since they are empty.
  EXPECT_EQ(view["shelves"].size(), 16u);
  EXPECT_EQ(view["shelves"].back()["id"], "genre:uncategorized");
  for (const auto& s : view["shelves"]) EXPECT_FALSE(s["shown"].get<bool>()) << s["name"];

  ok("goals.set", {{"pages", 20}});
  EXPECT_EQ(ok("library.view")["needsGoal"], false);
}

// Covers three things at once: the exact fields of a listed book, where a shelf for a new genre
// goes and how it is ordered, and agreement with "shelves.view".
TEST_F(LibraryViewFixture, AnswersTheLibraryListAndEachShelfsBooksInShelfOrder) {
  ok("library.view", {{"seed", true}});
  addBook("b1", "Deep Sleep", "Walker, Matthew", "Sleep");
  addBook("b2", "Zebra Dreams", "Anna Able", "Sleep");
  addBook("b3", "Quiet Rooms", "", "");
  std::string mine = ok("shelves.create", {{"name", "Keep for later"}})["shelfId"];

  Json view = ok("library.view", {{"locale", "en"}});
  // The library list's columns a card draws, each book with its derived fields besides; nothing else.
  Json list = ok("library.list");
  // Stops the test on a mismatch, because the loop below indexes both lists with the same `i`.
  ASSERT_EQ(view["books"].size(), list.size());
  const std::vector<std::string> columns = {"id", "title", "author", "genre", "format", "file_available",
                                            "total_pages", "finished_at"};
  const std::vector<std::string> derived = {"coverUrl", "currentlyReading", "progress", "datesText"};
  for (size_t i = 0; i < list.size(); ++i) {
    for (const auto& c : columns) EXPECT_EQ(view["books"][i][c], list[i][c]) << c;
    // Eight columns and four derived fields make 12, so a field added to the book's JSON fails
    // here until it is listed above. `updatedAt`, which `ViewBook` holds, must not appear in the
    // answer.
    EXPECT_EQ(view["books"][i].size(), columns.size() + derived.size());
    for (const auto& d : derived) EXPECT_TRUE(view["books"][i].contains(d)) << d;
  }

  // A new genre gets its shelf right after its parent, holding its books by author.
  const Json* sleep = shelf(view, "genre:sleep");
  ASSERT_NE(sleep, nullptr);
  // Able comes before Walker. By title the order would be the other way round, "Deep Sleep" before
  // "Zebra Dreams", so this tells the two orderings apart.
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
  // With no books there are no genres to make shelves for either, so a view without `seed` leaves
  // the list empty.
  EXPECT_EQ(unseeded["shelves"].size(), 0u);

  ok("library.view", {{"seed", true}});
  ok("shelves.delete", {{"id", "genre:financial-advice"}});
  // Asks for seeding a second time with one built-in shelf deleted: 15 of the 16 remain, so
  // seeding must tell a deleted shelf from one that was never made.
  Json view = ok("library.view", {{"seed", true}});
  EXPECT_EQ(shelf(view, "genre:financial-advice"), nullptr);
  EXPECT_EQ(view["shelves"].size(), 15u);
}

TEST_F(LibraryViewFixture, OrdersTheBooksBeingReadAndChoosesTheOneToContinue) {
  for (const char* id : {"A", "B", "C", "D", "E"}) addBook(id, id);
  read("E", 4);  // opened, but not yet five pages
  read("B", 5);
  read("C", 6);
  read("A", 5);  // the most recently opened
  Json view = ok("library.view");
  // The order is by opening time, latest first: A, C, B. C has the most pages, six, which does not
  // move it up. E was opened but has four pages, one short of counting as being read.
  EXPECT_EQ(view["currentlyReading"], Json({"A", "C", "B"}));
  EXPECT_EQ(view["readingOrderSet"], false);
  EXPECT_EQ(view["continue"]["bookId"], "A");
  EXPECT_EQ(view["alsoReading"], Json({"C", "B"}));
  EXPECT_EQ(book(view, "E")->at("currentlyReading"), false);

  // The reader's order; a book started later joins right after the most recent one.
  ok("library.setReadingOrder", {{"ids", {"A", "B", "C"}}});
  read("D", 5);
  // One more page makes A the most recently opened again, ahead of D. D is not in the stored
  // order, so it goes in right after A and the stored A, B, C becomes A, D, B, C.
  read("A", 1);
  view = ok("library.view");
  EXPECT_EQ(view["currentlyReading"], Json({"A", "D", "B", "C"}));
  EXPECT_EQ(view["readingOrderSet"], true);

  // The focus lock wins over the session's choice, which wins over recency; neither counts for a book
  // that is not being read.
  struct Case {
    const char* focusLock;
    const char* chosen;
    const char* continueId;
    Json also;
  };
  // Starting from A, D, B, C, the continue book is taken out and the others keep their order: with
  // B chosen, A, D, C remain. E has too few pages and "gone" is no book, so a lock or choice on
  // them falls through to the next rule.
  const Case cases[] = {
      {"", "", "A", {"D", "B", "C"}},
      {"", "B", "B", {"A", "D", "C"}},
      {"C", "B", "C", {"A", "D", "B"}},
      {"E", "B", "B", {"A", "D", "C"}},
      {"gone", "E", "A", {"D", "B", "C"}},
  };
  for (const auto& c : cases) {
    Json v = ok("library.view", {{"focusLock", c.focusLock}, {"chosenBookId", c.chosen}});
    EXPECT_EQ(v["continue"]["bookId"], c.continueId) << c.focusLock << "/" << c.chosen;
    EXPECT_EQ(v["alsoReading"], c.also) << c.focusLock << "/" << c.chosen;
    // The flag is true only where the lock itself decided. In the fourth case the lock is on E but
    // the card shows B, so it must be false.
    EXPECT_EQ(v["continue"]["focusLocked"], std::string(c.focusLock) == c.continueId);
  }
  EXPECT_EQ(ok("library.view", {{"focusLock", "C"}})["continue"]["focusText"],
            "Focus locked on this book. Your other 3 books wait below.");

  ok("library.setReadingOrder", {{"ids", Json::array()}});
  EXPECT_EQ(ok("library.view")["readingOrderSet"], false);
}

TEST_F(LibraryViewFixture, ARemovedBookComesBackOnlyWhenAPageIsReadLater) {
  addBook("A", "Alpha");
  read("A", 10);
  // `read` has moved the clock on, so the time stored for hiding is a minute after A's last page.
  // The book stays out until a page has a later time than that.
  ok("library.hideFromReading", {{"id", "A"}});
  EXPECT_EQ(ok("library.view")["currentlyReading"], Json::array());
  EXPECT_EQ(ok("library.view")["continue"], nullptr);

  clock->advance(60'000);
  store::touchOpened(core.db(), "A", core.now());  // opening it alone does not bring it back
  EXPECT_EQ(ok("library.view")["currentlyReading"], Json::array());

  // Adds page 11 after the hiding time. Its opening is no different from the one above, so the new
  // page is what brings the book back.
  read("A", 1);
  EXPECT_EQ(ok("library.view")["currentlyReading"], Json({"A"}));

  // An unknown id is refused before anything is stored, because `liveBook` throws when it finds no
  // row.
  EXPECT_FALSE(core.invokeAndWait("library.hideFromReading", {{"id", "nope"}}).ok);
}

TEST_F(LibraryViewFixture, TheContinueCardCarriesItsChapterPagesAndEstimate) {
  addBook("A", "Alpha");
  read("A", 12, 250);  // on page 12; too little reading time yet: 30 pages an hour
  Json card = ok("library.view", {{"chapters", {{"A", "Chapter 2"}, {"B", "Elsewhere"}}}})["continue"];
  EXPECT_EQ(card["kind"], "continue");
  EXPECT_EQ(card["chapter"], "Chapter 2");
  // 250 − 12 leaves 238 pages, and 238 / 30 is 7.9 hours, shown as 8. The percentage is rounded as
  // well: 12 / 250 is 4.8, shown as 5.
  EXPECT_EQ(card["pagesText"], "Page 12 of 250 · ~8 h left");
  EXPECT_EQ(card["progress"], Json({{"page", 12}, {"total", 250}, {"percent", 5}}));
  EXPECT_EQ(card["action"], "Resume");
  EXPECT_EQ(card["focusText"], nullptr);

  // Two hours of reading for 300 pages: 150 pages an hour.
  store::addTime(core.db(), "A", "device", {{store::localDay(core.clock()), 7200}}, {}, core.now());
  // Pages 100 to 387 are 288 more, which with the first 12 make the 300. They lie outside the
  // reading position, which stays on page 12, and some are past the book's 250 pages, yet they
  // count towards the pace.
  store::insertPages(core.db(), "A", [] {
    std::vector<int64_t> pages;
    for (int64_t p = 100; p < 388; ++p) pages.push_back(p);
    return pages;
  }(), core.now(), store::localDay(core.clock()), "device");
  Json view = ok("library.view");
  EXPECT_DOUBLE_EQ(view["pace"].get<double>(), 150);
  // The same 238 pages at 150 an hour take 1.59 hours, shown as 1.5, so estimates of this size go
  // to the nearest half hour.
  EXPECT_EQ(view["continue"]["pagesText"], "Page 12 of 250 · ~1.5 h left");

  store::savePosition(core.db(), "A", "cfi", 250, core.now());
  EXPECT_EQ(ok("library.view")["continue"]["pagesText"], "Page 250 of 250 · Last page");
  store::savePosition(core.db(), "A", "cfi", 1, core.now());
  // The action follows the saved position, not the reading history: on page 1 it is "Start
  // reading" although 300 pages are recorded.
  EXPECT_EQ(ok("library.view")["continue"]["action"], "Start reading");
}

TEST_F(LibraryViewFixture, WithNothingBeingReadTheFirstUnfinishedToReadBookIsUpNext) {
  addBook("A", "Alpha");
  addBook("B", "Beta");
  // Gives B a page count without opening it or recording any page, so the card has a length to
  // show while B still counts as unread.
  store::setBookLayout(core.db(), "B", 90, "", core.now());
  addBook("C", "Gamma");
  store::markFinished(core.db(), "C", core.now());
  // Four entries have to be passed over before B: one with no book, one with a blank title, one
  // finished and one whose book does not exist. The blank one matters most, since its book A is
  // unfinished and would be chosen if the entry were kept.
  store::putSetting(core.db(), "to_read",
                    Json::array({{{"id", "1"}, {"title", "Not owned"}},
                                 {{"id", "2"}, {"title", "  "}, {"bookId", "A"}},  // no title: no entry
                                 {{"id", "3"}, {"title", "Gamma"}, {"bookId", "C"}},
                                 {{"id", "4"}, {"title", "Gone"}, {"bookId", "removed"}},
                                 {{"id", "5"}, {"title", "Beta"}, {"bookId", "B"}}})
                        .dump(),
                    core.now());
  Json card = ok("library.view")["continue"];
  EXPECT_EQ(card["kind"], "upNext");
  EXPECT_EQ(card["bookId"], "B");
  // No reading time is recorded, so the pace is the default of 30 pages an hour, and 90 / 30 gives
  // 3 hours.
  EXPECT_EQ(card["pagesText"], "90 pages · about ~3 h at your pace");
  EXPECT_EQ(card["action"], "Start reading");

  // A setting that cannot be parsed counts as an empty list, so the view still succeeds and has no
  // card.
  store::putSetting(core.db(), "to_read", "not json", core.now());
  EXPECT_EQ(ok("library.view")["continue"], nullptr);
}

TEST_F(LibraryViewFixture, FinishedBooksComeNewestFirstWithTheirDates) {
  addBook("A", "Alpha");
  addBook("B", "Beta");
  read("A", 5);
  ok("library.setStarted", {{"id", "A"}, {"day", "2027-01-10"}});
  EXPECT_EQ(ok("library.markFinished", {{"id", "A"}}), core.now());
  std::string firstFinish = core.now();
  // A full day puts B's finish on January 16, after A's. If finishing A again replaced its time, A
  // would no longer be clearly older and the order below could not be relied on.
  clock->advance(store::kDayMs);
  ok("library.markFinished", {{"id", "B"}});
  EXPECT_EQ(ok("library.markFinished", {{"id", "A"}}), firstFinish);  // finishing again keeps the first time

  Json view = ok("library.view");
  EXPECT_EQ(view["finished"], Json({"B", "A"}));
  // A has the five pages that would make it a book being read, so being finished is what keeps it
  // out.
  EXPECT_EQ(view["currentlyReading"], Json::array());
  // Both end days count: January 10 to 15 is 6 days. B has neither a start nor any history to take
  // one from, so its line has the finish alone.
  EXPECT_EQ(book(view, "A")->at("datesText"), "Jan 10 → Jan 15 · 6 days");
  EXPECT_EQ(book(view, "B")->at("datesText"), "Finished Jan 16, 2027");

  Json dates = ok("library.readingDates", {{"id", "A"}});
  EXPECT_EQ(dates["title"], "Alpha");
  EXPECT_EQ(dates["startedDay"], "2027-01-10");
  // The clock is already on January 16, but a finished book's start may not be later than its
  // finish, so the limit is January 15.
  EXPECT_EQ(dates["latestDay"], "2027-01-15");
  EXPECT_EQ(dates["finished"], "Fri, Jan 15, 2027");
  EXPECT_EQ(dates["datesText"], "Jan 10 → Jan 15 · 6 days");
}

TEST_F(LibraryViewFixture, TheStartDateIsANoonNoLaterThanTheFinishOrToday) {
  clock->setZone("America/New_York");
  addBook("A", "Alpha");
  struct Case {
    const char* day;
    bool ok;
  };
  // A is not finished, so the limit is today, January 15, which is itself allowed. February 30 has
  // the right shape but does not survive the conversion to a time and back, and "yesterday" fails
  // on shape. An empty day clears the date and succeeds.
  const Case cases[] = {{"2027-01-14", true}, {"2027-01-15", true}, {"2027-01-16", false},
                        {"2027-02-30", false}, {"yesterday", false}, {"", true}};
  for (const auto& c : cases) {
    auto r = core.invokeAndWait("library.setStarted", {{"id", "A"}, {"day", c.day}});
    EXPECT_EQ(r.ok, c.ok) << c.day << ": " << r.error;
  }
  // Clearing stores an empty text and does not remove the setting. That difference lets a cleared
  // date be told from one never set when start dates are filled in.
  EXPECT_EQ(store::getSetting(core.db(), "book_started:A"), "");  // cleared by the last case
  // Noon in New York in January is 17:00 UTC, five hours behind. Noon also keeps the day from
  // slipping when the time is turned back into a local day.
  EXPECT_EQ(ok("library.setStarted", {{"id", "A"}, {"day", "2027-01-14"}}), "2027-01-14T17:00:00.000Z");
  EXPECT_EQ(ok("library.readingDates", {{"id", "A"}})["startedDay"], "2027-01-14");
  EXPECT_EQ(ok("library.readingDates", {{"id", "A"}})["finished"], nullptr);
  EXPECT_EQ(ok("library.view")["books"][0]["datesText"], "Started Jan 14, 2027");
}

TEST_F(LibraryViewFixture, StartDatesAreFilledInOnceFromTheReadingHistory) {
  for (const char* id : {"A", "B", "C", "D"}) addBook(id, id);
  store::insertPages(core.db(), "A", {1, 2}, "2026-12-01T20:00:00.000Z", "2026-12-01", "device");
  store::insertPages(core.db(), "B", {1}, "2026-12-05T20:00:00.000Z", "2026-12-05", "device");
  store::addTime(core.db(), "B", "device", {{"2026-12-03", 60}}, {}, core.now());  // earlier than its pages
  store::insertPages(core.db(), "C", {1}, "2026-12-01T20:00:00.000Z", "2026-12-01", "device");
  store::putSetting(core.db(), "book_started:C", "", core.now());  // the reader cleared it

  ok("library.view");
  // A's start is the exact time of its earliest page, while B's comes from a day of reading time
  // that has no hour, so it becomes noon on that day.
  EXPECT_EQ(store::getSetting(core.db(), "book_started:A"), "2026-12-01T20:00:00.000Z");
  EXPECT_EQ(store::getSetting(core.db(), "book_started:B"), "2026-12-03T12:00:00.000Z");
  // C has a page from December 1, so the empty text already stored is what stops a date from being
  // filled in.
  EXPECT_EQ(store::getSetting(core.db(), "book_started:C"), "");
  // Nothing at all is stored for a book without history. D could thus still be filled in later,
  // and only the "backfilled" setting prevents it once D has a page.
  EXPECT_EQ(store::getSetting(core.db(), "book_started:D"), std::nullopt);
  EXPECT_TRUE(store::getSetting(core.db(), "book_started_backfilled").has_value());

  // Once done, never again.
  store::insertPages(core.db(), "D", {1}, "2026-12-01T20:00:00.000Z", "2026-12-01", "device");
  ok("library.view");
  EXPECT_EQ(store::getSetting(core.db(), "book_started:D"), std::nullopt);
}

TEST_F(LibraryViewFixture, SearchesInTheViewAndAlone) {
  addBook("A", "O’Brien’s Café", "Liam Byrne", "Fiction");
  addBook("B", "Cafeteria Nights", "", "Fiction");
  addBook("C", "Sleep", "", "Health & Wellness");
  struct Case {
    const char* query;
    Json ids;
    const char* heading;
  };
  // A straight apostrophe finds the curly one, "cafe" finds "Café", and "health" matches C through
  // its genre. "!!" is not blank, so it gives a result with no books, while the spaces at the end
  // give no search at all.
  const Case cases[] = {{"o'brien", {"A"}, "1 book found"},
                        {"cafe", {"B", "A"}, "2 books found"},  // "Cafeteria…" starts with it
                        {"!!", Json::array(), "No books found"},
                        {"health", {"C"}, "1 book found"}};
  for (const auto& c : cases) {
    Json search = ok("library.view", {{"query", c.query}})["search"];
    EXPECT_EQ(search["bookIds"], c.ids) << c.query;
    EXPECT_EQ(search["heading"], c.heading) << c.query;
    EXPECT_EQ(ok("library.search", {{"query", c.query}}), search) << c.query;
  }
  EXPECT_EQ(ok("library.view", {{"query", "  "}})["search"], nullptr);
}

TEST_F(LibraryViewFixture, CoversTravelAsAddressesThatChangeWithTheBook) {
  const std::string picture = "data:image/jpeg;base64,/9j/4AAQ";
  addBook("A", "Alpha", picture);
  addBook("B", "Beta");
  Json list = ok("library.list");
  // Both books were added at the same clock time, so the test looks them up by id and does not
  // depend on which is listed first.
  const Json& a = list[0]["id"] == "A" ? list[0] : list[1];
  const Json& b = list[0]["id"] == "A" ? list[1] : list[0];
  std::string address = a["coverUrl"];
  EXPECT_EQ(address, library::coverAddress("A", a["updated_at"]));
  EXPECT_EQ(b["coverUrl"], nullptr);
  EXPECT_FALSE(a.contains("cover_data"));
  EXPECT_FALSE(a.contains("section_chars"));
  Json view = ok("library.view");
  EXPECT_EQ(view["withoutCover"], 1);
  EXPECT_EQ(view["firstWithoutCover"], "B");

  Json stored = ok("library.cover", {{"id", "A"}});
  auto file = library::coverFile(stored["dataUrl"]);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->type, "image/jpeg");
  // The length is given because the bytes contain a zero, where a text built from the plain
  // literal would end.
  EXPECT_EQ(file->bytes, std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));
  EXPECT_EQ(ok("library.cover", {{"id", "B"}}), nullptr);

  // The address is made from the book's update time. Without this step the rename would carry the
  // same time and the address would not change.
  clock->advance(1000);
  ok("library.rename", {{"id", "A"}, {"title", "Alpha Two"}});
  // The view is a temporary here, and the pointer into it stays good because both are used within
  // the one expression.
  EXPECT_NE(*book(ok("library.view"), "A")->find("coverUrl"), address);
}

TEST_F(LibraryViewFixture, TheGoalPillCountsTodaysPagesAgainstTheGoal) {
  addBook("A", "Alpha");
  Json goal = ok("library.view")["goal"];
  EXPECT_EQ(goal["text"], "No daily goal yet");
  EXPECT_EQ(goal["goal"], nullptr);
  ok("goals.set", {{"pages", 20}});
  read("A", 12);
  goal = ok("library.view")["goal"];
  EXPECT_EQ(goal["pagesToday"], 12);
  EXPECT_EQ(goal["goal"], 20);
  EXPECT_EQ(goal["text"], "12 of 20 pages today");
  // Twelve pages of 20 do not meet the goal and there are no earlier days, so there is no streak.
  // The next 8 pages bring the day to exactly 20, which counts as met and starts a streak of one.
  EXPECT_EQ(goal["streakText"], nullptr);
  read("A", 8);
  goal = ok("library.view")["goal"];
  EXPECT_EQ(goal["text"], "Goal met today");
  EXPECT_EQ(goal["streak"], 1);
  EXPECT_EQ(goal["streakText"], "🔥 1-day streak");
}

TEST_F(LibraryViewFixture, GreetsByTheLocalHourWithTheFirstName) {
  // The text has its own offset, so the moment is fixed whatever zone the clock is in: 12:30 UTC,
  // which is 07:30 in New York. A greeting worked out from the UTC hour would not be a morning
  // one.
  clock->set(*store::parseIso("2027-01-15T07:30:00-05:00", clock->zone()));
  clock->setZone("America/New_York");
  EXPECT_EQ(ok("library.view")["greeting"], "Good morning");
  store::putSetting(core.db(), "first_name", "Ana", core.now());
  // This is 07:30 UTC but 02:30 in New York, so again the local hour has to decide. The name set
  // just before is added after a comma.
  clock->set(*store::parseIso("2027-01-15T02:30:00-05:00", clock->zone()));
  EXPECT_EQ(ok("library.view")["greeting"], "Reading late, Ana");
}

}  // namespace
}  // namespace tomelin::service
