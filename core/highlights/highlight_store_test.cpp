/*
 * Runs the highlight and note commands by name against a real database and checks their answers,
 * the stored rows and the exported text. The fixture gives its cases two books, b1 and b2;
 * highlights come in through highlights.change and are read back through highlights.list, or by
 * SQL where deleted rows or change times matter. Times are compared as the text of core.now(), so
 * a case takes that value before it advances the clock again. The last case does without the
 * fixture: a child process saves a highlight and kills itself, and the parent then opens the same
 * folder.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "core/highlights/highlight_export.h"
#include "core/highlights/highlight_store.h"
#include "core/testing/core_test.h"

namespace tomelin::highlights {
namespace {

using service::Core;
using testing::TempFolder;

class Highlights : public testing::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    addBook("b1", "A Book");
    // The empty author leaves the "by" line out of this book's export; b1 keeps the default
    // author, which the export case expects in its heading.
    addBook("b2", "Other", "");
  }
  // Builds one create step. The page is derived from the sort key by whole division, 1500 to a
  // page: 150 gives page 1 and 3'000'010 gives page 2001, whatever page the anchor itself names.
  static Json create(const std::string& anchor, const std::string& color, const std::string& text, int64_t sortKey) {
    return {{"op", "create"}, {"anchor", anchor}, {"color", color}, {"text", text}, {"page", 1 + sortKey / 1500},
            {"sortKey", sortKey}};
  }
  // Sends a change of a single step. The command answers an array with one id for each created
  // row, so the new id is its first element.
  std::string add(const std::string& anchor, const std::string& color, int64_t sortKey, const std::string& book = "b1") {
    Json ids = ok("highlights.change", {{"bookId", book}, {"steps", {create(anchor, color, "text", sortKey)}}});
    return ids.at(0).get<std::string>();
  }
};

TEST_F(Highlights, ChangesKeepTimesAndSoftDeletes) {
  // The passage that stands later in the book is created first, so a list in creation order would
  // fail the reading order check below.
  std::string a = add("flow2:o150-300", "yellow", 150);
  clock->advance(1000);
  std::string b = add("flow2:o10-20", "green", 10);
  Json list = ok("highlights.list", {{"bookId", "b1"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);  // reading order
  EXPECT_EQ(list[1]["created_at"], list[1]["updated_at"]);

  clock->advance(1000);
  // Taken after the advance and before the change: both steps of the change must carry exactly
  // this time.
  std::string t1 = core.now();
  ok("highlights.change", {{"bookId", "b1"},
                           {"steps",
                            {{{"op", "recolor"}, {"id", a}, {"color", "blue"}},
                             {{"op", "reshape"}, {"id", b}, {"anchor", "flow2:o12-20"}, {"text", "  two\n words "},
                              {"page", 1}, {"sortKey", 12}}}}});
  // Sorted by sort_key, so rows[0] is b, moved from 10 to 12, and rows[1] is a, still at 150.
  auto rows = core.db().select("SELECT id, color, text, sort_key, updated_at, created_at FROM highlights ORDER BY sort_key");
  // Reshaping also passes the text through the white space rule: "  two\n words " is stored as
  // "two words".
  EXPECT_EQ(rows[0]["text"], "two words");
  EXPECT_EQ(rows[0]["sort_key"], 12);
  EXPECT_EQ(rows[0]["updated_at"], t1);
  // The clock moved on after b was created, so an equal value would mean that the reshape had
  // overwritten the creation time.
  EXPECT_NE(rows[0]["created_at"], t1);
  EXPECT_EQ(rows[1]["color"], "blue");

  clock->advance(1000);
  std::string t2 = core.now();
  ok("highlights.change", {{"bookId", "b1"}, {"steps", {{{"op", "delete"}, {"id", a}}}}});
  EXPECT_EQ(ok("highlights.list", {{"bookId", "b1"}}).size(), 1u);
  // Read from the table itself, because the list leaves deleted rows out and could not show their
  // times.
  auto gone = core.db().select("SELECT deleted_at, updated_at FROM highlights WHERE id = $1", {a});
  EXPECT_EQ(gone[0]["deleted_at"], t2);
  EXPECT_EQ(gone[0]["updated_at"], t2);

  // Undo brings the row back as it was before, with a new change time so that it reaches other devices.
  clock->advance(1000);
  ok("highlights.change", {{"bookId", "b1"},
                           {"steps",
                            {{{"op", "restore"}, {"id", a}, {"anchor", "flow2:o150-300"}, {"color", "yellow"},
                              {"text", "text"}, {"page", 1}, {"sortKey", 150}}}}});
  auto back = core.db().select("SELECT color, deleted_at, updated_at FROM highlights WHERE id = $1", {a});
  EXPECT_EQ(back[0]["color"], "yellow");
  EXPECT_TRUE(back[0]["deleted_at"].is_null());
  EXPECT_EQ(back[0]["updated_at"], core.now());
}

// Sends changes whose last step is bad, after a delete and a create that are valid by themselves,
// so that the failure comes when the change already has work to undo.
TEST_F(Highlights, ABadStepWritesNothingOfItsChange) {
  std::string mine = add("flow2:o0-10", "red", 0);
  // A live highlight of the other book, so that its case meets the check of the book and not
  // merely a missing row. The message is the same for both.
  std::string theirs = add("flow2:o0-10", "red", 0, "b2");
  struct Case {
    const char* what;
    Json step;
    const char* error;
  };
  // The step without a page is written out by hand because create() always fills that argument in.
  const Case cases[] = {
      {"unknown colour", create("flow2:o1-5", "beige", "x", 1), "Unknown highlight color: beige"},
      {"not an anchor", create("flow2:12-40", "red", "x", 1), "Not a highlight anchor: flow2:12-40"},
      {"another book's highlight", {{"op", "delete"}, {"id", theirs}}, "This highlight is no longer there"},
      {"missing highlight", {{"op", "recolor"}, {"id", "nope"}, {"color", "red"}}, "This highlight is no longer there"},
      {"unknown step", {{"op", "merge"}}, "Unknown highlight change: merge"},
      {"missing page", {{"op", "create"}, {"anchor", "flow2:o1-2"}, {"color", "red"}, {"text", ""}, {"sortKey", 1}},
       "Missing argument: page"},
  };
  for (const auto& c : cases) {
    // Each round deletes the same highlight again, so it counts on the round before having left
    // that highlight in place.
    Json steps = {{{"op", "delete"}, {"id", mine}}, create("chap2:p3:10-20", "pink", "y", 3'000'010), c.step};
    EXPECT_EQ(error("highlights.change", {{"bookId", "b1"}, {"steps", steps}}), c.error) << c.what;
    EXPECT_EQ(ok("highlights.list", {{"bookId", "b1"}}).size(), 1u) << c.what;
  }
  // A removed book refuses even a well-formed step.
  store::softDeleteBook(core.db(), "b2", core.now());
  EXPECT_EQ(error("highlights.change", {{"bookId", "b2"}, {"steps", {create("flow2:o1-5", "red", "x", 1)}}}),
            "This book is no longer in your library.");
}

TEST_F(Highlights, PassagesAreCollapsedAndCut) {
  struct Case {
    std::string in, out;
  };
  // Exactly at the limit, so it comes back whole. One more character gives 999 and the ellipsis,
  // which is 1000 again.
  std::string thousand(1000, 'a');
  // "é" takes two bytes in UTF-8, so this text of 1200 characters has 2400 bytes. A cut that
  // counted bytes would stop too early and could split a letter.
  std::string accented;
  for (int i = 0; i < 1200; ++i) accented += "é";
  std::string accentedCut;
  for (int i = 0; i < 999; ++i) accentedCut += "é";
  const Case cases[] = {
      {"  a \n\t b  ", "a b"},
      {thousand, thousand},
      {thousand + "b", std::string(999, 'a') + "…"},
      {std::string(5000, 'x'), std::string(999, 'x') + "…"},
      {accented, accentedCut + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(passageText(c.in), c.out) << c.in.substr(0, 20);
}

TEST_F(Highlights, NotesAppendAfterABlankLine) {
  // A book without a note answers an empty text, not an error.
  EXPECT_EQ(ok("highlights.note", {{"bookId", "b1"}}), "");
  EXPECT_EQ(ok("highlights.appendNote", {{"bookId", "b1"}, {"text", "First"}}), "First");
  EXPECT_EQ(ok("highlights.appendNote", {{"bookId", "b1"}, {"text", "Second"}}), "First\n\nSecond");
  // White space at the end of the old note is dropped before the blank line is added, so the gap
  // is one blank line however the note ended.
  ok("highlights.saveNote", {{"bookId", "b1"}, {"text", "Mine  \n\n"}});
  EXPECT_EQ(ok("highlights.appendNote", {{"bookId", "b1"}, {"text", "More"}}), "Mine\n\nMore");
  // A note of nothing but white space counts as empty: the new text then starts the note with no
  // blank line before it.
  ok("highlights.saveNote", {{"bookId", "b1"}, {"text", " \n"}});
  EXPECT_EQ(ok("highlights.appendNote", {{"bookId", "b1"}, {"text", "Only"}}), "Only");
}

TEST_F(Highlights, ExportListsHighlightsByChapterThenNotes) {
  // The highlights are created in the order 4600, 10, 1600, so the export has to put them in
  // reading order itself.
  ok("highlights.change",
     {{"bookId", "b1"},
      {"steps",
       {{{"op", "create"}, {"anchor", "flow2:o4600-4620"}, {"color", "green"}, {"text", "Later words"}, {"page", 4},
         {"sortKey", 4600}},
        {{"op", "create"}, {"anchor", "flow2:o10-30"}, {"color", "yellow"}, {"text", "First words"}, {"page", 1},
         {"sortKey", 10}},
        {{"op", "create"}, {"anchor", "flow2:o1600-1620"}, {"color", "red"}, {"text", "Middle words"}, {"page", 2},
         {"sortKey", 1600}}}}});
  // Saved out of order as well. A highlight belongs to the last chapter that starts at or before
  // its page: pages 1 and 2 fall under One, page 4 under Two, which starts at 3.
  ok("highlights.saveChapters", {{"bookId", "b1"},
                                 {"chapters",
                                  {{{"label", "Two"}, {"startPage", 3}},
                                   {{"label", "One"}, {"startPage", 1}}}}});
  ok("highlights.saveNote", {{"bookId", "b1"}, {"text", "Ask about chapter two.\n"}});
  EXPECT_EQ(ok("highlights.export", {{"bookId", "b1"}, {"format", "md"}}),
            "# A Book\n\n"
            "by Ann Author\n\n"
            "## One\n\n"
            "> First words\n\nPage 1 · yellow\n\n"
            "> Middle words\n\nPage 2 · red\n\n"
            "## Two\n\n"
            "> Later words\n\nPage 4 · green\n\n"
            "## Notes\n\nAsk about chapter two.\n");
  // The JSON export is answered as text, hence the parse. Its notes keep their final newline,
  // which shows that saving a note does not trim it.
  Json json = Json::parse(ok("highlights.export", {{"bookId", "b1"}, {"format", "json"}}).get<std::string>());
  EXPECT_EQ(json["title"], "A Book");
  EXPECT_EQ(json["notes"], "Ask about chapter two.\n");
  ASSERT_EQ(json["highlights"].size(), 3u);
  EXPECT_EQ(json["highlights"][2]["chapter"], "Two");
  EXPECT_EQ(json["highlights"][2]["page"], 4);
  EXPECT_EQ(json["highlights"][2]["color"], "green");
  EXPECT_EQ(json["highlights"][0]["text"], "First words");

  // Without a format the export is Markdown, and a book without notes gets no Notes heading.
  EXPECT_EQ(ok("highlights.export", {{"bookId", "b2"}}), "# Other\n\nNo highlights yet.\n");
  EXPECT_EQ(error("highlights.export", {{"bookId", "b1"}, {"format", "pdf"}}), "Export as md or json");
  EXPECT_EQ(error("highlights.export", {{"bookId", "gone"}}), "This book is no longer in your library.");
  // A book id never leads the chapter list out of its folder.
  ok("highlights.saveChapters", {{"bookId", "../../x"}, {"chapters", Json::array()}});
  // Each of the six characters in "../../" becomes an underscore. The id need not name a known
  // book for its chapters to be saved.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "book-chapters" / "______x.json"));
}

// A highlight is committed when its command answers: a program killed right after keeps it.
TEST(HighlightsCrash, SavedHighlightOutlivesAKilledProcess) {
  // Made before the fork so that both processes use the same path. The child ends without running
  // destructors, so only the parent removes the folder.
  TempFolder folder;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Core core({folder.path(), std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC")});
    core.invokeAndWait("plugin:sql|load", {{"db", "sqlite:leafnest.db"}});
    store::insertBook(core.db(), {"b1", "A Book", "", "Fiction", "epub", "a.epub", "h", 1, "books/b1.epub", {}}, core.now());
    auto r = core.invokeAndWait("highlights.change",
                                {{"bookId", "b1"},
                                 {"steps", {{{"op", "create"}, {"anchor", "flow2:o1-9"}, {"color", "pink"},
                                             {"text", "kept"}, {"page", 1}, {"sortKey", 1}}}}});
    // Exit code 3 tells a refused change apart from the kill. _exit also keeps the child from
    // returning into the test runner.
    if (!r.ok) _exit(3);
    // SIGKILL can't be caught, so the Core gets no orderly shutdown in which it could still write
    // something.
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  // The parent opens its own Core only after the child is gone, so the two never use the database
  // at the same time.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  Core core({folder.path(), std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC")});
  core.invokeAndWait("plugin:sql|load", {{"db", "sqlite:leafnest.db"}});
  auto list = core.invokeAndWait("highlights.list", {{"bookId", "b1"}});
  ASSERT_TRUE(list.ok) << list.error;
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["text"], "kept");
}

}  // namespace
}  // namespace tomelin::highlights
