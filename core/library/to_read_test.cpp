// The To Read list's rules: reading stored entries, the same-book test, the list operations, saving with
// the reading goals in step, the reading history and the estimates.
#include "core/library/to_read.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/library/genres/open_library.h"
#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/testing/server_thread.h"
#include "core/testing/temp_folder.h"

namespace tomelin::library {
namespace {

using store::Json;

// An entry given no title gets one made from its id, so entries with different ids do not count as
// the same book by accident. Tests that are about matching pass a title themselves.
ToReadEntry entry(const std::string& id, const std::string& title = "", std::optional<std::string> bookId = std::nullopt) {
  ToReadEntry e;
  e.id = id;
  e.title = title.empty() ? "Book " + id : title;
  e.bookId = std::move(bookId);
  return e;
}

// Comparing the ids alone checks which entries are left and their order in a single assertion.
std::vector<std::string> ids(const ToReadList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

TEST(ToReadEntries, MalformedElementsAreDroppedAndWrongFieldsFallBack) {
  // An element survives only with a string id and a title that is not blank once trimmed, so "d",
  // the number id, the entry without an id, the bare string and the null all go. Entry "b" has a
  // good id and title, so it stays and only its wrong fields are emptied.
  Json stored = Json::parse(R"([
    {"id": "a", "title": "  Deep Work ", "author": " Cal Newport ", "bookId": "B1", "coverUrl": "https://c/1.jpg",
     "printPages": 296, "subjects": ["s1", 2, "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"],
     "note": "focus", "reason": "short", "addedAt": "2026-01-01T00:00:00.000Z"},
    {"id": "b", "title": "Odd fields", "author": 7, "bookId": 3, "coverUrl": false, "printPages": -5, "subjects": "x",
     "note": null, "reason": [], "addedAt": 1},
    {"id": "c", "title": "Fractional", "printPages": 12.5},
    {"id": "d", "title": "   "},
    {"id": 5, "title": "Number id"},
    {"title": "No id"},
    "text",
    null
  ])");
  ToReadList list = readToReadList(stored);
  // An ASSERT, because the lines below index the list up to place 2 and would read past its end if
  // an entry were missing.
  ASSERT_EQ(ids(list), (std::vector<std::string>{"a", "b", "c"}));
  const auto& a = list[0];
  EXPECT_EQ(a.title, "Deep Work");
  EXPECT_EQ(a.author, "Cal Newport");
  EXPECT_EQ(a.bookId, "B1");
  EXPECT_EQ(a.coverUrl, "https://c/1.jpg");
  EXPECT_EQ(a.printPages, 296);
  // Of the ten stored elements the number 2 is skipped, which leaves nine strings. The list is
  // then cut to the first eight, so "s9" is lost.
  EXPECT_EQ(a.subjects, (std::vector<std::string>{"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"}));
  const auto& b = list[1];
  EXPECT_EQ(b.author, "");
  EXPECT_FALSE(b.bookId);
  EXPECT_FALSE(b.coverUrl);
  EXPECT_FALSE(b.printPages);
  EXPECT_TRUE(b.subjects.empty());
  // The three texts joined are empty only if each of them is empty.
  EXPECT_EQ(b.note + b.reason + b.addedAt, "");
  // A page count may have a fraction: 12.5 is kept as it stands, whereas the -5 of entry "b" was
  // refused.
  EXPECT_EQ(list[2].printPages, 12.5);

  // What is written reads back the same.
  Json written = toReadJson(list);
  EXPECT_EQ(written[0]["printPages"], 296);
  EXPECT_EQ(written[1]["bookId"], nullptr);
  EXPECT_EQ(toReadJson(readToReadList(written)), written);

  // Valid JSON that is not an array gives an empty list rather than an exception. The value is
  // streamed so that a failure shows which one it was.
  for (const char* bad : {"null", "{}", "\"x\"", "3"}) EXPECT_TRUE(readToReadList(Json::parse(bad)).empty()) << bad;
}

TEST(ToReadSameBook, SubtitlesArticlesAccentsAndSurnames) {
  struct Case {
    const char *titleA, *authorA, *titleB, *authorB;
    bool same;
  };
  // Titles are compared in normalised form and authors by surname, and an empty author matches
  // anyone. In the first case "The Power of Habit" loses its article and the other title its
  // subtitle, so both become "power of habit", and both authors give "duhigg". With "Ann Lee" the
  // surnames differ, so the equal titles are not enough.
  const Case cases[] = {
      {"The Power of Habit", "Charles Duhigg", "Power of Habit: Why We Do What We Do", "Duhigg, Charles", true},
      {"The Power of Habit", "Charles Duhigg", "Power of Habit: Why We Do What We Do", "Ann Lee", false},
      {"The Power of Habit", "", "Power of Habit: Why We Do What We Do", "Ann Lee", true},
      {"The Power of Habit", "Charles Duhigg", "Power of Habit", "", true},
      {"Les Misérables", "Victor Hugo", "LES MISERABLES (Unabridged)", "Hugo", true},
      {"A Tale of Two Cities", "Dickens", "Tale of Two Cities [Penguin]", "Charles Dickens & Someone", true},
      {"An Essay", "", "Essay", "", true},
      {"Thinking, Fast and Slow", "Daniel Kahneman", "Thinking — Fast and Slow!", "Kahneman and Tversky", true},
      {"Thinking, Fast and Slow", "", "Thinking Fast & Slow", "", false},  // "&" is no letter
      {"Deep Work", "Cal Newport", "Deep Work", "Newport; Cal", true},
      {"Deep Work", "Cal Newport", "Deep Work", "Jane Roe", false},
      {"Deep Work", "Cal Newport", "Shallow Work", "Cal Newport", false},
      {": Only a subtitle", "", "only a subtitle", "", true},  // cutting leaves nothing: the whole title
      {"Theory of Everything", "", "ory of Everything", "", false},  // "the" only as a word
  };
  for (const auto& c : cases)
    EXPECT_EQ(isSameBook(c.titleA, c.authorA, c.titleB, c.authorB), c.same) << c.titleA << " / " << c.authorB;
  // Capitals, the leading article, the dash, the run of spaces and the final mark all go, and
  // single spaces are left between the words.
  EXPECT_EQ(normalisedTitle("The  Power—of   Habit!"), "power of habit");
  // With a comma the surname is what stands before it. Without one it is the last word of the
  // first author, so "and Someone" has to be cut off before that word is taken.
  EXPECT_EQ(authorSurname("Duhigg, Charles"), "duhigg");
  EXPECT_EQ(authorSurname("Charles DUHIGG and Someone"), "duhigg");
  // The surname is one word without accents, so "García" plays no part in the comparison.
  EXPECT_EQ(authorSurname("Gabriel García Márquez"), "marquez");
}

TEST(ToReadOperations, AddKeepsOneEntryPerBook) {
  ToReadList list = {entry("1", "The Power of Habit")};
  list[0].author = "Charles Duhigg";
  ToReadEntry same = entry("2", "Power of Habit: Why We Do What We Do");
  same.author = "Duhigg, Charles";
  // The new entry is dropped and the one already on the list keeps its id and place. With the
  // author changed to "Ann Lee" below, the same title is another book and goes to the end.
  EXPECT_EQ(ids(addToRead(list, same)), (std::vector<std::string>{"1"}));
  same.author = "Ann Lee";
  EXPECT_EQ(ids(addToRead(list, same)), (std::vector<std::string>{"1", "2"}));

  ToReadList linked = {entry("1", "Alpha", "B1")};
  // An equal book id is enough on its own, even though "Alpha" and "Another title" have nothing in
  // common. With "B2" neither the id nor the title matches, so both entries stay.
  EXPECT_EQ(ids(addToRead(linked, entry("2", "Another title", "B1"))), (std::vector<std::string>{"1"}));
  EXPECT_EQ(ids(addToRead(linked, entry("2", "Another title", "B2"))), (std::vector<std::string>{"1", "2"}));
}

TEST(ToReadOperations, RemoveMoveAndReorder) {
  // "a" and "c" share one book, which shows the difference between removing by entry id and
  // removing by book id.
  ToReadList list = {entry("a", "", "B1"), entry("b"), entry("c", "", "B1"), entry("d")};
  using Ids = std::vector<std::string>;
  // The operations answer a new list and leave their argument alone, so each of these lines starts
  // again from a, b, c, d. An unknown id gives the list back unchanged.
  EXPECT_EQ(ids(removeFromToRead(list, "b")), (Ids{"a", "c", "d"}));
  EXPECT_EQ(ids(removeFromToRead(list, "zz")), (Ids{"a", "b", "c", "d"}));
  EXPECT_EQ(ids(removeBookFromToRead(list, "B1")), (Ids{"b", "d"}));
  EXPECT_EQ(ids(moveToTop(list, "c")), (Ids{"c", "a", "b", "d"}));
  EXPECT_EQ(ids(moveToTop(list, "zz")), (Ids{"a", "b", "c", "d"}));

  struct Case {
    const char* name;
    Ids order, result;
  };
  // Reordering may neither lose nor double an entry, whatever ids it is given. For b, x, b, a the
  // unknown "x" and the second "b" are skipped, which gives b, a, and then "c" and "d" follow in
  // their old order.
  const Case cases[] = {
      {"full order", {"d", "c", "b", "a"}, {"d", "c", "b", "a"}},
      {"left out keep their order after", {"c", "a"}, {"c", "a", "b", "d"}},
      {"repeats and unknown ids ignored", {"b", "x", "b", "a"}, {"b", "a", "c", "d"}},
      {"empty", {}, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(reorderToRead(list, c.order)), c.result) << c.name;
}

TEST(ToReadOperations, AnOrderWithReasonsLeavesOutEntriesWithTheirOldReason) {
  ToReadList list = {entry("a"), entry("b"), entry("c")};
  list[1].reason = "old reason";
  list[2].reason = "kept";
  // The id " b " finds its entry only once trimmed, and the new reason replaces "old reason". "zz"
  // matches nothing and adds no entry. "c" is not named, so it comes last and keeps its reason.
  ToReadList ordered = applyOrder(list, {{" b ", "  You want quick wins.  "}, {"zz", "not on the list"}, {"a", "Big ideas."}});
  EXPECT_EQ(ids(ordered), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(ordered[0].reason, "You want quick wins.");
  EXPECT_EQ(ordered[1].reason, "Big ideas.");
  EXPECT_EQ(ordered[2].reason, "kept");
}

TEST(ToReadOperations, LinkingAndTidying) {
  // Entries "1" and "2" both normalise to the title of book B1, and the earlier one gets the link.
  // Entry "3" is linked from the start and must come through unchanged.
  ToReadList list = {entry("1", "The Power of Habit"), entry("2", "Power of Habit"), entry("3", "Deep Work", "B9"),
                     entry("4", "Nowhere")};
  std::vector<LibraryBook> books = {{"B1", "Power of Habit: Why We Do", "Charles Duhigg"}, {"B9", "Deep Work", ""}};
  ToReadList linked = linkToLibrary(list, books);
  EXPECT_EQ(linked[0].bookId, "B1");
  EXPECT_FALSE(linked[1].bookId) << "a book links to one entry only";
  EXPECT_EQ(linked[2].bookId, "B9");
  EXPECT_FALSE(linked[3].bookId);

  // The first set holds the books being read or finished, the second those still in the library.
  // "r" and "f" are dropped because their books are in the first set. "GONE" is in neither, so "g"
  // loses only its link, and "u" never had one.
  ToReadList tidied = tidyToRead({entry("r", "", "READ"), entry("f", "", "DONE"), entry("g", "", "GONE"),
                                  entry("k", "", "KEEP"), entry("u")},
                                 {"READ", "DONE"}, {"READ", "DONE", "KEEP"});
  EXPECT_EQ(ids(tidied), (std::vector<std::string>{"g", "k", "u"}));
  EXPECT_FALSE(tidied[0].bookId) << "a removed book's entry stays, unlinked";
  EXPECT_EQ(tidied[1].bookId, "KEEP");
}

TEST(ToReadEstimate, FromTheLinkedBooksPagesElsePrintedPages) {
  struct Case {
    const char* name;
    std::optional<std::string> bookId;
    std::optional<double> printPages;
    std::optional<int64_t> linkedPages;
    double pace;
    std::optional<std::string> text;
  };
  // Printed pages and laid-out pages are not the same unit. 300 printed pages at 30 an hour would
  // be 10 hours if simply divided, yet the expected text is ~13 h, while a linked book's 60 pages
  // give 60 / 30 = 2 hours. The last case passes 90 linked pages for an entry without a book id,
  // and they must be ignored.
  const Case cases[] = {
      {"300 printed pages at 30 an hour", std::nullopt, 300, std::nullopt, 30, "~13 h"},
      {"200 printed pages", std::nullopt, 200, std::nullopt, 30, "~8.5 h"},
      {"linked book's own count wins", "B", 300, 60, 30, "~2 h"},
      {"linked book not laid out yet", "B", 100, std::nullopt, 30, "~4 h"},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, 30, std::nullopt},
      {"pages of an unlinked entry's book are not its own", std::nullopt, std::nullopt, 90, 30, std::nullopt},
  };
  for (const auto& c : cases) {
    ToReadEntry e = entry("x", "", c.bookId);
    e.printPages = c.printPages;
    EXPECT_EQ(toReadEstimate(e, c.linkedPages, c.pace), c.text) << c.name;
  }
}

// The order of the members matters: core is built from the folder and the clock, and db refers
// into core. They are destroyed in reverse, so core is gone before its folder. GoogleTest makes a
// new fixture for each test, so no stored data passes from one to the next.
struct ToReadStoreFixture : ::testing::Test {
  testing::TempFolder folder;
  std::shared_ptr<store::FakeClock> clock = std::make_shared<store::FakeClock>(1'800'000'000'000);
  service::Core core{{folder.path(), clock}};
  store::StoreHandle& db = core.db();

  // A failed command is recorded with its name and error, but the test goes on with whatever value
  // came back.
  Json ok(const std::string& name, Json args = Json::object()) {
    service::CommandResult r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  // The file name, the path and the "h" value are all made from the id, so two books with
  // different ids differ in each of them.
  void addBook(const std::string& id, const std::string& title, const std::string& author) {
    store::insertBook(db, {id, title, author, "Psychology", "epub", id + ".epub", "h" + id, 1, "books/" + id + ".epub", {}},
                      core.now());
  }
};

TEST_F(ToReadStoreFixture, SavingPassesOnlyChangedNonBlankLinkedNotes) {
  ToReadList before = {entry("same", "", "B1"), entry("changed", "", "B2"), entry("cleared", "", "B3")};
  before[0].note = "keep";
  before[1].note = "old";
  before[2].note = "was here";
  // Starting from a copy leaves the note of "same" equal on both sides, so it must not reach the
  // callback. The other two get a new and a blank note.
  ToReadList after = before;
  after[1].note = "  new goal ";
  after[2].note = "  ";
  // This id is not in the earlier list, so its note has nothing to be compared with and counts as
  // changed.
  ToReadEntry added = entry("new", "", "B4");
  added.note = "fresh";
  after.push_back(added);
  ToReadEntry unlinked = entry("loose");
  unlinked.note = "no book";
  after.push_back(unlinked);

  std::vector<std::pair<std::string, std::string>> goals;
  saveToRead(db, before, after, core.now(), [&](const std::string& book, const std::string& note) {
    goals.emplace_back(book, note);
    if (book == "B2") throw std::runtime_error("disk full");  // logged, and the list stays saved
  });
  // B4 comes after B2 although the callback threw for B2, so one failing goal does not stop the
  // next. Notes arrive trimmed, and the cleared note and the one without a book are absent.
  EXPECT_EQ(goals, (std::vector<std::pair<std::string, std::string>>{{"B2", "new goal"}, {"B4", "fresh"}}));
  EXPECT_EQ(ids(loadToRead(db)), (std::vector<std::string>{"same", "changed", "cleared", "new", "loose"}));
}

TEST_F(ToReadStoreFixture, AGoalBecomesTheNoteOfEveryLinkedEntry) {
  ToReadList list = {entry("1", "", "B1"), entry("2"), entry("3", "", "B1")};
  list[2].note = "Focus better";
  // The callback does nothing here, so the only thing that can carry the text to entry "1" is the
  // copyGoalToNotes call below.
  saveToRead(db, {}, list, core.now(), [](const std::string&, const std::string&) {});
  // True means that something was written. Entry "3" has the text already, but entry "1" does not,
  // and entry "2" is not linked to B1.
  EXPECT_TRUE(copyGoalToNotes(db, "B1", "Focus better", core.now()));
  ToReadList stored = loadToRead(db);
  EXPECT_EQ(stored[0].note, "Focus better");
  EXPECT_EQ(stored[1].note, "");
  EXPECT_EQ(stored[2].note, "Focus better");
  EXPECT_FALSE(copyGoalToNotes(db, "B1", "Focus better", core.now())) << "nothing written when no note differs";
  EXPECT_FALSE(copyGoalToNotes(db, "unknown", "x", core.now()));
}

TEST_F(ToReadStoreFixture, TheReadingHistoryListsFinishedNewestFirstAndBooksBeingRead) {
  // With no reading recorded the pace is 30 pages an hour.
  EXPECT_EQ(readReadingHistory(db).pace, 30);
  // Unlike the fixture's addBook, this makes the author from the id, so "Author old" below proves
  // that the second record is the right book.
  auto add = [&](const std::string& id, const std::string& title) {
    store::insertBook(db, {id, title, "Author " + id, "Psychology", "epub", id + ".epub", "h" + id, 1, "books/" + id + ".epub", {}},
                      core.now());
  };
  add("old", "Old one");
  add("new", "New one");
  add("open", "Open one");
  add("idle", "Never opened");
  store::markFinished(db, "old", "2026-03-01T10:00:00.000Z");
  store::markFinished(db, "new", "2026-05-02T23:30:00.000Z");
  store::touchOpened(db, "open", core.now());
  ReadingHistory history = readReadingHistory(db);
  ASSERT_EQ(history.finished.size(), 2u);
  EXPECT_EQ(history.finished[0].title, "New one");
  // Only the day is kept of the stored time. The late hour makes the choice of day visible, as a
  // zone ahead of UTC would already be on 3 May.
  EXPECT_EQ(history.finished[0].finishedAt, "2026-05-02");
  EXPECT_EQ(history.finished[1].author, "Author old");
  ASSERT_EQ(history.reading.size(), 1u);
  EXPECT_EQ(history.reading[0].genre, "Psychology");
}

TEST_F(ToReadStoreFixture, TheLibraryReloadLinksTidiesAndTakesReadingGoals) {
  addBook("habit", "Power of Habit: Why We Do", "Charles Duhigg");
  addBook("done", "Finished Book", "");
  store::markFinished(db, "done", core.now());
  addBook("goal", "Goal Book", "");
  // The reading goal is kept apart from the list. The view copies it over the entry's "old note".
  store::putSetting(db, "mastery:goal", R"({"v":1,"goal":"Sleep better","goalAskedAt":"2026-01-01T00:00:00.000Z"})", core.now());
  store::putSetting(db, kToReadSetting, Json::parse(R"([
    {"id": "1", "title": "The Power of Habit", "author": "Duhigg"},
    {"id": "2", "title": "Finished Book", "bookId": "done"},
    {"id": "3", "title": "Gone", "bookId": "removed"},
    {"id": "4", "title": "Goal Book", "bookId": "goal", "note": "old note"},
    {"id": "5", "title": "Dune", "printPages": 300}
  ])").dump(), core.now());

  Json view = ok("library.view");
  std::vector<std::string> shown;
  // Each entry becomes one line of id, book id, note and estimate. The book id and the estimate
  // are dumped as JSON, so texts carry quotes and missing values read null, and an empty note
  // leaves two spaces in a row.
  for (const auto& e : view["toRead"])
    shown.push_back(e["id"].get<std::string>() + " " + e.value("bookId", Json("-")).dump() + " " + e["note"].get<std::string>() +
                    " " + e["estimate"].dump());
  // Entry 1 gained its link by title and surname, 2 went because its book is finished, 3 lost its
  // link to a book not in the library, and 4 took the goal as its note. Entry 5 has no book, so
  // its estimate comes from the 300 printed pages.
  EXPECT_EQ(shown, (std::vector<std::string>{"1 \"habit\"  null", "3 null  null", "4 \"goal\" Sleep better null",
                                             "5 null  \"~13 h\""}));
  EXPECT_EQ(view["continue"]["bookId"], "habit") << "the first linked unfinished entry is up next";
  EXPECT_EQ(toReadJson(loadToRead(db)).size(), 4u) << "the tidied list is saved";
}

TEST_F(ToReadStoreFixture, CommandsAddLinkedBooksAndBooksNotOwnedCompletedFromTheCatalogue) {
  httplib::Server catalogue;
  // Only the exact title "Dune" gets an answer, so the lookup for " Dune (Deluxe) " succeeds only
  // if it asks without the bracketed part. The other title gets a 500.
  catalogue.Get("/search.json", [](const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value("title") == "Dune")
      response.set_content(R"({"docs":[{"author_name":["Frank Herbert"],"cover_i":42,"number_of_pages_median":412,
                               "subject":["Science fiction","Ecology"]}]})", "application/json");
    else
      response.status = 500;
  });
  testing::ServerThread serving(catalogue);
  // The lookup address is read from a setting, so it can be pointed at the local server once that
  // is running.
  store::putSetting(db, kOpenLibraryUrlSetting, serving.url(), core.now());
  store::putSetting(db, kOpenLibraryCoversUrlSetting, "https://covers.example", core.now());

  Json added = ok("toread.add", {{"title", " Dune (Deluxe) "}, {"note", " Learn ecology "}});
  EXPECT_EQ(added["added"], true);
  // The brackets do not count and both surnames are "herbert", so no entry is added and the answer
  // carries the id of the existing one.
  EXPECT_EQ(ok("toread.add", {{"title", "Dune"}, {"author", "F. Herbert"}})["id"], added["id"]) << "the same book again";
  ok("toread.add", {{"title", "Unknown Book"}, {"author", "Someone"}, {"reason", " Why not. "}});
  // The owned book below is added with the server stopped, so it does not depend on a lookup.
  serving.stop();

  addBook("B1", "Owned", "Writer");
  EXPECT_EQ(ok("toread.addBook", {{"bookId", "B1"}})["added"], true);
  EXPECT_EQ(ok("toread.addBook", {{"bookId", "B1"}})["added"], false);
  // The title is blank once trimmed, so the command is refused. The list size of three below shows
  // that nothing was stored for it.
  service::CommandResult empty = core.invokeAndWait("toread.add", {{"title", "   "}});
  EXPECT_EQ(empty.error, "Please give the book’s title.");

  ToReadList list = loadToRead(db);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].title, "Dune (Deluxe)");
  EXPECT_EQ(list[0].author, "Frank Herbert");
  // Made from the covers setting and the number 42 in the catalogue's cover_i field.
  EXPECT_EQ(list[0].coverUrl, "https://covers.example/b/id/42-M.jpg");
  EXPECT_EQ(list[0].printPages, 412);
  EXPECT_EQ(list[0].subjects, (std::vector<std::string>{"Science fiction", "Ecology"}));
  EXPECT_EQ(list[0].note, "Learn ecology");
  EXPECT_EQ(list[1].author, "Someone") << "a failed lookup leaves the entry as given";
  EXPECT_FALSE(list[1].coverUrl);
  EXPECT_EQ(list[1].reason, "Why not.");
  EXPECT_EQ(list[2].bookId, "B1");
  EXPECT_EQ(list[2].author, "Writer");

  // A note saved for a linked book becomes its reading goal; the goal keeps when it was first asked.
  store::putSetting(db, "mastery:B1", R"({"v":1,"goal":null,"goalAskedAt":"2026-02-02T00:00:00.000Z","ideas":[]})", core.now());
  // Only the goal changes, and it is stored trimmed. The time it was asked and the other fields of
  // the stored state have to survive the write.
  ok("toread.setNote", {{"id", list[2].id}, {"note", "  Write better  "}});
  Json state = store::getJsonSetting(db, "mastery:B1");
  EXPECT_EQ(state["goal"], "Write better");
  EXPECT_EQ(state["goalAskedAt"], "2026-02-02T00:00:00.000Z");
  EXPECT_EQ(state["ideas"], Json::array());

  ok("toread.moveToTop", {{"id", list[2].id}});
  ok("toread.removeBook", {{"bookId", "B1"}});
  // `list` was loaded before the move, so its first two ids are still those of the books not
  // owned, in the order they were added.
  EXPECT_EQ(ids(loadToRead(db)), (std::vector<std::string>{list[0].id, list[1].id}));
}

}  // namespace
}  // namespace tomelin::library
