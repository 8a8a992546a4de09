/*
 * Checks the review schedule, the reading and filling of decks, the session history and the
 * storage of both. The schedule tests pass fixed times to the functions instead of reading a
 * clock, so due times can be compared to the millisecond. Most of the rules are written as tables
 * of inputs and expected results, walked by one loop. The last test alone opens a real database,
 * in a temporary folder, to check that what is saved can be loaded again.
 */
#include "core/study/review_deck.h"

#include <gtest/gtest.h>

#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/study/retain_history.h"
#include "core/testing/temp_folder.h"

namespace tomelin::study {
namespace {

constexpr int64_t kStart = 1'780'000'000'000;  // a Thursday in 2026
constexpr int64_t kDay = store::kDayMs;
const std::string kStartIso = store::isoFromMs(kStart);

// Dereferences the parsed time unchecked, so it suits only cards whose due text is valid ISO.
int64_t dueOf(const DeckCard& c) { return *store::parseIso(c.due, store::TimeZone("UTC")); }

// Plays each list of ratings on one new card, feeding every result into the next rating, so a
// wrong step also shows in the steps after it.
TEST(ReviewDeckSchedule, RatingsMoveIntervalEaseAndDue) {
  using enum Rating;
  // The rating to give and the card's state expected right after it; the due time is derived from
  // these and has no column.
  struct Step {
    Rating rating;
    int64_t interval;
    double ease;
    int64_t reps, lapses;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Intervals from the third success on are products: 3 × 2.5 = 7.5 gives 8, then 8 × 2.5 gives
  // 20, and 3 × 2.65 = 7.95 gives 8. Hard multiplies by 1.2, so 3 becomes 3.6 and then 4, while 1
  // becomes 1.2 and stays 1. The ease reaches its floor after six misses (2.5 − 6 × 0.2) or eight
  // hard ratings (2.5 − 8 × 0.15), and the extra rating in each of those cases shows that it stops
  // there.
  const Case cases[] = {
      {"good three times", {{Good, 1, 2.5, 1, 0}, {Good, 3, 2.5, 2, 0}, {Good, 8, 2.5, 3, 0}, {Good, 20, 2.5, 4, 0}}},
      {"easy then good", {{Easy, 4, 2.65, 1, 0}, {Good, 3, 2.65, 2, 0}, {Good, 8, 2.65, 3, 0}}},
      // The third easy uses the ease before it: round(6 × 2.8 × 1.3) = round(21.84).
      {"easy three times", {{Easy, 4, 2.65, 1, 0}, {Easy, 6, 2.8, 2, 0}, {Easy, 22, 2.95, 3, 0}}},
      {"a miss starts again", {{Good, 1, 2.5, 1, 0}, {Good, 3, 2.5, 2, 0}, {Again, 0, 2.3, 0, 1}, {Good, 1, 2.3, 1, 1}}},
      {"hard on a new card waits a day", {{Hard, 1, 2.35, 1, 0}, {Hard, 1, 2.2, 2, 0}, {Good, 2, 2.2, 3, 0}}},
      {"hard after two successes", {{Good, 1, 2.5, 1, 0}, {Good, 3, 2.5, 2, 0}, {Hard, 4, 2.35, 3, 0}}},
      {"the ease floor under misses",
       {{Again, 0, 2.3, 0, 1}, {Again, 0, 2.1, 0, 2}, {Again, 0, 1.9, 0, 3}, {Again, 0, 1.7, 0, 4},
        {Again, 0, 1.5, 0, 5}, {Again, 0, 1.3, 0, 6}, {Again, 0, 1.3, 0, 7}, {Hard, 1, 1.3, 1, 7}}},
      {"the ease floor under hard ratings",
       {{Hard, 1, 2.35, 1, 0}, {Hard, 1, 2.2, 2, 0}, {Hard, 1, 2.05, 3, 0}, {Hard, 1, 1.9, 4, 0}, {Hard, 1, 1.75, 5, 0},
        {Hard, 1, 1.6, 6, 0}, {Hard, 1, 1.45, 7, 0}, {Hard, 1, 1.3, 8, 0}, {Hard, 1, 1.3, 9, 0}}},
  };
  for (const auto& c : cases) {
    DeckCard card = newCard("id", "Q", "A", "missed", "Page 3", kStartIso);
    int64_t now = kStart;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      card = rateCard(card, s.rating, now);
      // Names the case and the rating in a failure message, since the checks below are shared by
      // all the cases.
      SCOPED_TRACE(std::string(c.name) + ", rating " + std::to_string(i + 1));
      EXPECT_EQ(card.interval, s.interval);
      EXPECT_DOUBLE_EQ(card.ease, s.ease);
      EXPECT_EQ(card.reps, s.reps);
      EXPECT_EQ(card.lapses, s.lapses);
      // A miss is measured in minutes and has interval 0, so it needs its own expected gap.
      EXPECT_EQ(dueOf(card) - now, s.rating == Again ? kAgainMs : s.interval * kDay);
      now = dueOf(card);  // reviewed when due
    }
  }
}

TEST(ReviewDeckSchedule, LongGapsAndClockChangesCountFromTheRatingTime) {
  // Both ratings are given at kStart, so the card ends with interval 3 and is due three days after
  // kStart.
  DeckCard card = rateCard(rateCard(newCard("id", "Q", "A", "missed", "", kStartIso), Rating::Good, kStart), Rating::Good, kStart);
  ASSERT_EQ(card.interval, 3);
  // Reviewed a year late: the next interval grows from the stored one and runs from now.
  int64_t late = kStart + 365 * kDay;
  DeckCard after = rateCard(card, Rating::Good, late);
  // 3 × 2.5 = 7.5 rounds to 8; the year of delay adds nothing to the interval.
  EXPECT_EQ(after.interval, 8);
  EXPECT_EQ(dueOf(after), late + 8 * kDay);

  // The clock set back before the card's due time: not due, due later; set forward again: due.
  std::vector<DeckCard> deck = {card};
  // Two days before kStart is five days before the due time, hence the text expected below.
  int64_t before = kStart - 2 * kDay;
  EXPECT_TRUE(dueCards(deck, before).empty());
  EXPECT_EQ(nextDue(deck, before), card.due);
  EXPECT_EQ(timeUntilDueText(dueOf(card), before), "in 5 days");
  // At the exact due time the card is already due, and nextDue no longer reports it.
  EXPECT_EQ(dueCards(deck, dueOf(card)).size(), 1u);
  EXPECT_EQ(nextDue(deck, dueOf(card)), std::nullopt);
}

TEST(ReviewDeckSchedule, DueCardsEarliestFirstAndTheNextOne) {
  auto at = [](const char* id, int64_t due) {
    DeckCard c = newCard(id, id, "A", "missed", "", kStartIso);
    c.due = store::isoFromMs(due);
    return c;
  };
  // The deck is deliberately out of order, and "now" sits exactly on the limit, so the test covers
  // the sorting and the inclusive comparison together.
  std::vector<DeckCard> deck = {at("later", kStart + 3 * kDay), at("b", kStart - 10), at("a", kStart - 5000), at("now", kStart),
                                at("soon", kStart + 60'000)};
  std::vector<std::string> ids;
  for (const auto& c : dueCards(deck, kStart)) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "now"}));
  // Of the two cards still ahead, the one a minute away wins over the one three days away, though
  // it stands later in the deck.
  EXPECT_EQ(nextDue(deck, kStart), store::isoFromMs(kStart + 60'000));
}

TEST(ReviewDeckSchedule, TimeUntilDueTexts) {
  struct Case {
    int64_t ahead;
    const char* text;
  };
  // The pairs around kDay / 2 and kDay * 3 / 2 sit one millisecond apart, on either side of the
  // points where rounding moves to the next day. Exactly half a day rounds up to 1, and a day and
  // a half to 2.
  const Case cases[] = {{-5 * kDay, "later today"}, {0, "later today"}, {kAgainMs, "later today"},
                        {kDay / 2 - 1, "later today"}, {kDay / 2, "tomorrow"}, {kDay, "tomorrow"},
                        {kDay * 3 / 2 - 1, "tomorrow"}, {kDay * 3 / 2, "in 2 days"}, {8 * kDay, "in 8 days"},
                        {400 * kDay, "in 400 days"}};
  // Prints the offset on failure, because several rows share the same text.
  for (const auto& c : cases) EXPECT_EQ(timeUntilDueText(kStart + c.ahead, kStart), c.text) << c.ahead;
}

TEST(ReviewDeckCards, MissedItemsSkipFrontsAlreadyThere) {
  std::vector<DeckCard> deck = {newCard("old", "What starts a habit?", "A cue.", "flashcard", "Page 1", kStartIso)};
  // Of the six items, only the first rewards question and the first Élan one are new. The others
  // repeat a front in different case or spacing, or have a blank one.
  int added = addMissedItems(deck,
                             {{"  WHAT STARTS A HABIT? ", "dup of the deck"},
                              {"Why do rewards matter?", "They keep it going."},
                              {"why do REWARDS matter?", "dup of an earlier new item"},
                              {"   ", "no front"},
                              {"Élan vital?", "Life force."},
                              {"élan VITAL?", "dup, accents lower-cased"}},
                             "missed", "Pages 3-4", kStartIso);
  EXPECT_EQ(added, 2);
  // Stops the test here if the size is wrong, since the checks below index into the deck.
  ASSERT_EQ(deck.size(), 3u);
  EXPECT_EQ(deck[1].front, "Why do rewards matter?");
  EXPECT_EQ(deck[1].source, "missed");
  EXPECT_EQ(deck[1].label, "Pages 3-4");
  EXPECT_EQ(deck[1].due, kStartIso);
  EXPECT_EQ(deck[1].created, kStartIso);
  EXPECT_EQ(deck[1].interval, 0);
  EXPECT_DOUBLE_EQ(deck[1].ease, 2.5);
  EXPECT_NE(deck[1].id, deck[2].id);
  // The stored front keeps its capitals; lower-casing serves the comparison alone.
  EXPECT_EQ(deck[2].front, "Élan vital?");
}

// Entries "a" and "e" survive. The others lack an id or a due time, have a number as front, or are
// no object at all. Entry "e" shows that a bad interval or ease costs only that field, which falls
// back to its default.
TEST(ReviewDeckCards, ReadingDropsBrokenEntries) {
  Json stored = Json::parse(R"([
    {"id":"a","front":"F","back":"B","due":"2026-05-01T00:00:00.000Z","interval":3,"ease":2.2,"reps":2,"lapses":1,"source":"flashcard","label":"Page 2"},
    {"front":"no id","back":"B","due":"2026-05-01T00:00:00.000Z"},
    {"id":"c","front":7,"back":"B","due":"2026-05-01T00:00:00.000Z"},
    {"id":"d","front":"F","back":"B"},
    {"id":"e","front":"F","back":"B","due":"2026-05-01T00:00:00.000Z","interval":"x","ease":null},
    "junk"
  ])");
  auto deck = parseDeck(stored);
  ASSERT_EQ(deck.size(), 2u);
  EXPECT_EQ(deck[0].interval, 3);
  EXPECT_DOUBLE_EQ(deck[0].ease, 2.2);
  EXPECT_EQ(deck[0].source, "flashcard");
  EXPECT_EQ(deck[1].id, "e");
  EXPECT_EQ(deck[1].interval, 0);
  EXPECT_DOUBLE_EQ(deck[1].ease, 2.5);
  // Writing the deck out and reading it again must lose no card.
  EXPECT_EQ(parseDeck(deckToJson(deck)).size(), 2u);
  EXPECT_TRUE(parseDeck(Json::object()).empty());
}

// Sets only the fields the status text is checked against; the rest of the record keeps its
// defaults.
HistoryRecord answered(std::vector<double> scores, std::optional<double> total, std::string status = "answered") {
  HistoryRecord r;
  r.status = std::move(status);
  r.scores = std::move(scores);
  r.total = total;
  return r;
}

TEST(RetainHistory, StatusTexts) {
  struct Case {
    HistoryRecord record;
    const char* text;
  };
  // A score is expected in the text only when both a score and a total are there. With several
  // scores the first and last count, so {1, 3, 1} shows no arrow, and with a total of 100 the
  // numbers stand without "of".
  const Case cases[] = {
      {answered({}, std::nullopt, "skipped"), "Skipped"},
      {answered({}, std::nullopt, "seen"), "Viewed"},
      {answered({}, std::nullopt), "Answered"},
      {answered({}, 3), "Answered"},
      {answered({2}, std::nullopt), "Answered"},
      {answered({2}, 3), "Answered · 2 of 3"},
      {answered({2, 3}, 3), "Answered · 2 of 3 → 3 of 3"},
      {answered({1, 3, 1}, 3), "Answered · 1 of 3"},  // back where it started
      {answered({60, 85}, 100), "Answered · 60 → 85"},
      {answered({55}, 100), "Answered · 55"},
      {answered({0}, 5), "Answered · 0 of 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(historyStatusText(c.record), c.text);
}

// Follows one list of records through its life: refused, made, updated, then filled past its
// limit.
TEST(RetainHistory, SavingStatesMakesUpdatesAndCapsTheList) {
  std::vector<HistoryRecord> records;
  Json content = {{"questions", Json::array()}};
  // Without content and kind nothing is made.
  EXPECT_FALSE(applyHistoryState(records, "r1", {{"status", "answered"}}, kStartIso));
  // No status is given here, so the new record is expected to start as skipped.
  EXPECT_TRUE(applyHistoryState(records, "r1", {{"content", content}, {"kind", "mcq"}, {"label", "Page 4"}, {"passage", "text"}},
                                kStartIso));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "skipped");
  EXPECT_EQ(records[0].at, kStartIso);
  EXPECT_EQ(records[0].passage, "");  // kept only for explanations
  EXPECT_FALSE(records[0].total);
  // Later states replace the fields they carry; the first save's time stays.
  std::string later = store::isoFromMs(kStart + 60'000);
  // The fields carry a later "at" on purpose, to show that it does not replace the first one.
  EXPECT_TRUE(applyHistoryState(records, "r1", {{"status", "answered"}, {"scores", {2}}, {"total", 3}, {"at", later}}, later));
  // Sends only scores; the total of 3 must remain from the call before for the text to read "of
  // 3".
  EXPECT_TRUE(applyHistoryState(records, "r1", {{"scores", {2, 3}}}, later));
  EXPECT_EQ(historyStatusText(records[0]), "Answered · 2 of 3 → 3 of 3");
  EXPECT_EQ(records[0].at, kStartIso);
  EXPECT_EQ(records[0].label, "Page 4");

  EXPECT_TRUE(applyHistoryState(records, "x", {{"content", content}, {"kind", "explain"}, {"passage", "Kept."}}, kStartIso));
  EXPECT_EQ(records[1].passage, "Kept.");

  // The list already holds "r1" and "x", so these 149 sessions bring the number made to 151, and
  // "r1" is the one to go.
  for (int i = 3; i <= 151; ++i)  // sessions 3 to 151
    applyHistoryState(records, "s" + std::to_string(i), {{"content", content}, {"kind", "mcq"}}, kStartIso);
  ASSERT_EQ(records.size(), kHistoryLimit);
  EXPECT_EQ(records.front().id, "x");  // the 151st session pushed out the oldest
  EXPECT_EQ(records.back().id, "s151");
}

// Entries "a" and "d" survive; the others have text as content, no kind or no id.
TEST(RetainHistory, ReadingDropsBrokenEntries) {
  Json stored = Json::parse(R"([
    {"id":"a","kind":"mcq","content":{},"status":"answered","scores":[1,"x",2],"total":2},
    {"id":"b","kind":"mcq","content":"text"},
    {"id":"c","content":{}},
    {"kind":"mcq","content":{}},
    {"id":"d","kind":"vocab","content":{},"status":"lost","total":"many"}
  ])");
  auto records = parseHistory(stored);
  ASSERT_EQ(records.size(), 2u);
  // The "x" among the scores is expected to be left out alone, leaving 1 and 2.
  EXPECT_EQ(historyStatusText(records[0]), "Answered · 1 of 2 → 2 of 2");
  // An unknown status falls back to skipped, and a total that is no number counts as none.
  EXPECT_EQ(records[1].status, "skipped");
  EXPECT_FALSE(records[1].total);
}

TEST(ReviewDeckStorage, DeckAndHistoryRoundTripThroughTheirSettings) {
  // The order of declaration matters: locals are destroyed in reverse, so the store goes first,
  // then the SQL service, and the folder beneath them last.
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store owner{sql};
  store::StoreHandle& db = owner.getStore();
  EXPECT_TRUE(loadDeck(db, "b").empty());
  // Text that is not JSON must load as an empty deck and not throw; the save further down then
  // replaces it.
  store::putSetting(db, "retain_deck:b", "{not json", kStartIso);
  EXPECT_TRUE(loadDeck(db, "b").empty());
  std::vector<DeckCard> deck;
  addMissedItems(deck, {{"Q", "A"}}, "missed", "Page 1", kStartIso);
  saveDeck(db, "b", deck, kStartIso);
  ASSERT_EQ(loadDeck(db, "b").size(), 1u);
  // The key holds the book's id, so one book's deck does not show up under another.
  EXPECT_TRUE(loadDeck(db, "other").empty());

  store::putSetting(db, "retain_history:b", "[broken", kStartIso);
  // Saving over an unreadable history must start a new list, here with this single record.
  saveHistoryState(db, "b", "r", {{"content", Json::object()}, {"kind", "takeaways"}, {"status", "seen"}}, kStartIso);
  auto history = loadHistory(db, "b");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(historyStatusText(history[0]), "Viewed");
}

}  // namespace
}  // namespace tomelin::study
