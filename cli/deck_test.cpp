/*
 * Checks the printed decks against two books, one with three cards and one with none. Cards are
 * added through the core's commands, two due times are moved in the stored deck, and the Core is
 * closed before the command reads the folder. A helper runs the command in-process and hands back
 * the exit code, JSON and error text.
 */
#include "cli/deck.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/study/review_deck.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

using service::Json;

struct DeckRun {
  int code;
  Json json;
  std::string err;
};

// args is taken by value so that its strings are writable and outlive the pointers into them.
// There is no program name in front: argv[0] is the first option. Output is parsed only on
// success, since a failed run prints no JSON.
DeckRun deck(const testing::TempFolder& folder, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  int code = printDeck(folder.path(), static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, code == 0 ? Json::parse(out.str()) : Json(), err.str()};
}

TEST(DeckCommand, PrintsTheCardsDueNowAndTheLaterOnesWithTheirTimes) {
  testing::TempFolder folder;
  {
    service::Core core({folder.path(), nullptr});
    store::insertBook(core.db(), {"b1", "Habit Loop", "", "Fiction", "epub", "a.epub", "h1", 1, "books/b1.epub", {}}, core.now());
    store::insertBook(core.db(), {"b2", "Élan", "", "Fiction", "epub", "b.epub", "h2", 1, "books/b2.epub", {}}, core.now());
    int64_t now = core.clock().nowMs();
    // Cards come in through the quiz's own commands, then two are moved in time.
    auto ok = [&](const char* name, Json args) { ASSERT_TRUE(core.invokeAndWait(name, args).ok) << name; };
    // The third front differs from the first in letter case alone and is not added again: two
    // cards here and one flashcard below make the three expected.
    ok("retain.addMissed", {{"bookId", "b1"},
                            {"label", "Page 3"},
                            {"items", {{{"front", "What starts a habit?"}, {"back", "A cue."}},
                                       {{"front", "What keeps it?"}, {"back", "A reward."}},
                                       {{"front", "what STARTS a habit?"}, {"back", "dup"}}}}});
    ok("retain.addFlashcard", {{"bookId", "b1"}, {"front", "Loop?"}, {"back", "Cue, routine, reward."}, {"label", "Page 4"}, {"rating", "easy"}});
    auto cards = study::loadDeck(core.db(), "b1");
    ASSERT_EQ(cards.size(), 3u);
    // One hour and one minute back: both cards are due, in that order, while the flashcard keeps
    // its own time.
    cards[0].due = store::isoFromMs(now - 3'600'000);  // due an hour ago
    cards[1].due = store::isoFromMs(now - 60'000);
    study::saveDeck(core.db(), "b1", cards, core.now());
  }
  DeckRun all = deck(folder, {});
  ASSERT_EQ(all.code, 0) << all.err;
  ASSERT_EQ(all.json.size(), 1u);  // the book without cards is left out
  const Json& b = all.json[0];
  EXPECT_EQ(b["title"], "Habit Loop");
  EXPECT_EQ(b["cards"], 3);
  ASSERT_EQ(b["dueNow"].size(), 2u);
  EXPECT_EQ(b["dueNow"][0]["front"], "What starts a habit?");  // the earliest first
  EXPECT_EQ(b["dueNow"][1]["front"], "What keeps it?");
  EXPECT_FALSE(b["dueNow"][0].contains("in"));
  ASSERT_EQ(b["later"].size(), 1u);
  EXPECT_EQ(b["later"][0]["front"], "Loop?");
  EXPECT_EQ(b["later"][0]["source"], "flashcard");
  EXPECT_EQ(b["later"][0]["interval"], 4);  // its first rating, Easy, already applied
  EXPECT_EQ(b["later"][0]["in"], "in 4 days");
  EXPECT_EQ(b["nextDue"], b["later"][0]["due"]);

  // The lower-case é must still find "Élan", and a book asked for by name is listed even with no
  // cards.
  DeckRun one = deck(folder, {"--book", "élan"});
  ASSERT_EQ(one.code, 0) << one.err;
  ASSERT_EQ(one.json.size(), 1u);
  EXPECT_EQ(one.json[0]["cards"], 0);
  EXPECT_TRUE(one.json[0]["nextDue"].is_null());

  // An unknown title gives 1, an unknown option 2.
  EXPECT_EQ(deck(folder, {"--book", "Nope"}).code, 1);
  EXPECT_EQ(deck(folder, {"--bogus"}).code, 2);
}

}  // namespace
}  // namespace tomelin::cli
