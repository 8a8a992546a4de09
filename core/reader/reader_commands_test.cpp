/*
 * Runs the reader commands by name, as a client would, and checks both their answers and what they
 * leave in the database or the snapshot folder. The fixture tests each work on a core holding one
 * book, "b1". The shutdown test builds its own cores over one temporary folder, because it has to
 * destroy the first and look at the stored data through a second. Time is moved on by hand through
 * the clock, so stored timestamps can be compared exactly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/reader/reader_store.h"
#include "core/testing/core_test.h"

namespace tomelin::reader {
namespace {

using service::Core;
using service::Json;
using testing::TempFolder;

class ReaderCommands : public testing::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    addBook("b1", "A Book", "Ann");
  }
};

TEST_F(ReaderCommands, ReopenedBookStartsAtSavedPosition) {
  Json first = ok("reader.open", {{"bookId", "b1"}});
  EXPECT_EQ(first["book"]["title"], "A Book");
  EXPECT_TRUE(first["position"].is_null());

  ok("reader.savePosition", {{"bookId", "b1"}, {"cfi", "flow2:o900~t"}, {"page", 1}});
  // Without this step both saves would carry the same time, and the updated_at check below could
  // not tell that the second save renewed it.
  clock->advance(1000);
  ok("reader.savePosition", {{"bookId", "b1"}, {"cfi", "flow2:o4500"}, {"page", 4}});
  Json again = ok("reader.open", {{"bookId", "b1"}});
  EXPECT_EQ(again["position"], Json({{"cfi", "flow2:o4500"}, {"page", 4}}));
  auto row = core.db().select("SELECT updated_at FROM reading_positions WHERE book_id = 'b1'");
  EXPECT_EQ(row[0]["updated_at"], core.now());

  // An unknown id is answered with a null book, not with an error.
  EXPECT_TRUE(ok("reader.open", {{"bookId", "gone"}})["book"].is_null());
  // A book removed on another device is no longer in the library, even with its position still stored.
  store::softDeleteBook(core.db(), "b1", core.now());
  EXPECT_TRUE(ok("reader.open", {{"bookId", "b1"}})["book"].is_null());
  EXPECT_EQ(error("reader.savePosition", {{"bookId", "b1"}, {"cfi", ""}, {"page", 1}}), "Missing argument: cfi");
}

TEST_F(ReaderCommands, OpeningRecordsTheStartDateOnlyOnce) {
  std::string started = ok("reader.opened", {{"bookId", "b1"}})["startedAt"];
  EXPECT_EQ(started, core.now());
  auto book = store::getBook(core.db(), "b1");
  EXPECT_EQ((*book)["last_opened_at"], core.now());

  // One day in milliseconds: the start date must stay while last_opened_at moves on.
  clock->advance(86'400'000);
  EXPECT_EQ(ok("reader.opened", {{"bookId", "b1"}})["startedAt"], started);
  EXPECT_EQ((*store::getBook(core.db(), "b1"))["last_opened_at"], core.now());

  // A date the reader cleared stays cleared.
  core.db().execute("UPDATE settings SET value = '' WHERE key = 'book_started:b1'");
  // The emptied row still holds its key, so the insert in markOpened does nothing and the empty
  // value is read back.
  EXPECT_EQ(ok("reader.opened", {{"bookId", "b1"}})["startedAt"], "");
}

TEST_F(ReaderCommands, StoresPageCountsAndClearsThemForFixedLayout) {
  ok("reader.setLayout", {{"bookId", "b1"}, {"totalPages", 7}, {"sectionChars", R"({"v":2,"chars":[9000,1000]})"}});
  auto book = *store::getBook(core.db(), "b1");
  EXPECT_EQ(book["total_pages"], 7);
  EXPECT_EQ(book["section_chars"], R"({"v":2,"chars":[9000,1000]})");

  // A null sectionChars must end as SQL NULL and wipe the counts stored just before, not leave
  // them beside the new total.
  ok("reader.setLayout", {{"bookId", "b1"}, {"totalPages", 12}, {"sectionChars", nullptr}});
  book = *store::getBook(core.db(), "b1");
  EXPECT_EQ(book["total_pages"], 12);
  EXPECT_TRUE(book["section_chars"].is_null());
  EXPECT_EQ(error("reader.setLayout", {{"bookId", "b1"}, {"totalPages", 0}}), "A book has at least one page");
}

TEST_F(ReaderCommands, KeepsTheSettingsRecordAsGiven) {
  EXPECT_TRUE(ok("reader.settings", Json::object()).is_null());
  std::string text = R"({"fontSize":130,"fontFamily":"serif","pageColor":"paper"})";
  ok("reader.saveSettings", {{"text", text}});
  EXPECT_EQ(ok("reader.settings", Json::object()), Json::parse(text));
  // Compares the raw text, not parsed JSON: a record parsed and written out again would have its
  // keys sorted, with fontFamily before fontSize, and fail here.
  EXPECT_EQ(core.invokeAndWait("settings.get", {{"key", "reader_settings"}}).value, text);

  // The first and last parse as JSON but are no objects, the middle one does not parse; all three
  // get the same message.
  for (const char* bad : {"[1,2]", "{nope", "\"x\""})
    EXPECT_EQ(error("reader.saveSettings", {{"text", bad}}), "Reading settings must be a JSON object") << bad;
  // Written past the command, which would refuse it, to reach the check made on loading.
  core.db().execute("UPDATE settings SET value = 'garbage' WHERE key = 'reader_settings'");
  EXPECT_TRUE(ok("reader.settings", Json::object()).is_null());
}

TEST_F(ReaderCommands, PageSnapshotsStayInsideTheirFolder) {
  // The six characters of "../../" give the six leading underscores; the later slash and the space
  // give one each.
  EXPECT_EQ(snapshotPath("/d", "../../etc/pass wd"), std::filesystem::path("/d/page-snapshots/______etc_pass_wd.json"));

  ok("reader.saveSnapshot", {{"bookId", "b1"}, {"snapshot", {{"kind", "text"}, {"text", "It was a dark night."}, {"page", 3}}}});
  Json text = ok("reader.snapshot", {{"bookId", "b1"}});
  EXPECT_EQ(text, Json({{"kind", "text"}, {"text", "It was a dark night."}, {"page", 3}}));

  // Same book, so this replaces the text snapshot; a null page is accepted.
  ok("reader.saveSnapshot",
     {{"bookId", "b1"}, {"snapshot", {{"kind", "picture"}, {"picture", "data:image/jpeg;base64,AAAA"}, {"page", nullptr}}}});
  EXPECT_EQ(ok("reader.snapshot", {{"bookId", "b1"}})["kind"], "picture");

  EXPECT_EQ(error("reader.saveSnapshot",
                  {{"bookId", "b1"}, {"snapshot", {{"kind", "picture"}, {"picture", "https://x/y.png"}, {"page", 1}}}}),
            "A page snapshot is a text or a picture");
  // Has to come after a save, which creates the folder: an ofstream makes only the file.
  std::ofstream(snapshotPath(folder.path(), "b2")) << "{\"kind\":\"video\"}";
  EXPECT_TRUE(ok("reader.snapshot", {{"bookId", "b2"}}).is_null());
  EXPECT_TRUE(ok("reader.snapshot", {{"bookId", "none"}}).is_null());
}

TEST(ReaderShutdown, APositionNotedButNotYetSavedIsSavedWhenTheCoreStops) {
  TempFolder folder;
  auto clock = std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC");
  std::string savedAt;
  {
    // The core lives only in this block. Its end destroys the command table's shared
    // NotedPositions, whose destructor writes the positions still waiting.
    Core core{{folder.path(), clock}};
    for (const char* id : {"b1", "b2"}) {
      store::NewBook book{id, "A Book", "Ann", "Fiction", "epub", "a.epub", id, 10, "books/a.epub", {}};
      store::insertBook(core.db(), book, core.now());
    }
    ASSERT_TRUE(core.invokeAndWait("reader.notePosition", {{"bookId", "b1"}, {"cfi", "flow2:o1500"}, {"page", 2}}).ok);
    // Only one position waits for each book, so page 3 takes the place of page 2.
    ASSERT_TRUE(core.invokeAndWait("reader.notePosition", {{"bookId", "b1"}, {"cfi", "flow2:o3000"}, {"page", 3}}).ok);
    // A position saved after the note replaces it; nothing older is written over it at the end.
    ASSERT_TRUE(core.invokeAndWait("reader.notePosition", {{"bookId", "b2"}, {"cfi", "chap2:s1"}, {"page", 2}}).ok);
    ASSERT_TRUE(core.invokeAndWait("reader.savePosition", {{"bookId", "b2"}, {"cfi", "chap2:s4"}, {"page", 5}}).ok);
    savedAt = core.now();
    // A note of the saved page that arrives after the save changes nothing.
    ASSERT_TRUE(core.invokeAndWait("reader.notePosition", {{"bookId", "b2"}, {"cfi", "chap2:s4"}, {"page", 5}}).ok);
    // Moves time past savedAt, so that a stray write of b2 at shutdown would show in its
    // updated_at.
    clock->advance(5000);
    EXPECT_FALSE(store::getPosition(core.db(), "b1"));
    // The empty cfi is refused before the waiting position is touched, so page 3 is still the one
    // written at the end.
    EXPECT_FALSE(core.invokeAndWait("reader.notePosition", {{"bookId", "b1"}, {"cfi", ""}, {"page", 1}}).ok);
  }
  Core again{{folder.path(), clock}};
  EXPECT_EQ((*store::getPosition(again.db(), "b1"))["cfi"], "flow2:o3000");
  auto b2 = *store::getPosition(again.db(), "b2");
  EXPECT_EQ(b2["cfi"], "chap2:s4");
  EXPECT_EQ(b2["updated_at"], savedAt);
}

}  // namespace
}  // namespace tomelin::reader
