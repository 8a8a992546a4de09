/*
 * Checks how a book's mastery state is read, changed and shown. The state is one JSON object per
 * book, stored as a setting under "mastery:" and the book id. Tests that need stored state use the
 * fixture's temporary database. The others call functions on JSON built in place, so they pin down
 * rules such as trimming, clamping and page order without a store. Times and new idea ids are
 * passed in by the tests, which makes exact comparisons possible.
 */
#include "core/study/mastery.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::study {
namespace {

// Two different times, so that a test can tell a stamp that was renewed from one that was kept.
const std::string kNow = "2026-03-12T12:00:00.000Z";
const std::string kLater = "2026-03-13T08:00:00.000Z";

class MasteryStoreTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  // Each member here is built from the one before it, so the declaration order matters: the folder
  // must exist before the database opens in it, and it is destroyed last, after the database is
  // closed.
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
};

TEST(MasteryState, StoredTextIsReadOverTheEmptyState) {
  struct Case {
    std::optional<std::string> stored;
    Json goal, chapters, ideas, extra;
  };
  const Json noChapters = Json::object(), noIdeas = Json::array();
  // Missing text, broken JSON and a JSON array all give the empty state. A field of the wrong type
  // falls back alone: with "ideas" as an object, the goal "Calm" still survives. Unknown keys such
  // as "extra" are carried through, so saving does not drop them.
  std::vector<Case> cases = {
      {std::nullopt, nullptr, noChapters, noIdeas, nullptr},
      {"not json {", nullptr, noChapters, noIdeas, nullptr},
      {"[1,2]", nullptr, noChapters, noIdeas, nullptr},
      {R"({"goal":"Calm","ideas":{"a":1}})", "Calm", noChapters, noIdeas, nullptr},
      {R"({"chapters":[1],"ideas":[{"id":"i1"}],"extra":7})", nullptr, noChapters, Json::parse(R"([{"id":"i1"}])"), 7},
      {R"({"chapters":{"p3":{"label":"One"}}})", nullptr, Json::parse(R"({"p3":{"label":"One"}})"), noIdeas, nullptr},
  };
  for (const auto& c : cases) {
    Json s = readMasteryState(c.stored);
    SCOPED_TRACE(c.stored.value_or("(missing)"));
    EXPECT_EQ(s["v"], 1);
    EXPECT_EQ(s["goal"], c.goal);
    EXPECT_TRUE(s["vision"].is_null());
    EXPECT_TRUE(s["core"].is_null());
    EXPECT_EQ(s["chapters"], c.chapters);
    EXPECT_EQ(s["ideas"], c.ideas);
    // Reading with a null default lets the cases without an extra key compare equal to nullptr.
    EXPECT_EQ(s.value("extra", Json()), c.extra);
  }
}

TEST_F(MasteryStoreTest, SetGoalKeepsTheOldGoalAndVisionWhereNoneIsGiven) {
  // Both texts come back trimmed, and the time of asking is set together with them.
  Json s = setMasteryGoal(db, "b", "  Build better habits ", "  Mornings without my phone ", kNow);
  EXPECT_EQ(s["goal"], "Build better habits");
  EXPECT_EQ(s["vision"], "Mornings without my phone");
  EXPECT_EQ(s["goalAskedAt"], kNow);
  // A blank goal keeps the old one; no vision given keeps it.
  s = setMasteryGoal(db, "b", "   ", std::nullopt, kLater);
  EXPECT_EQ(s["goal"], "Build better habits");
  EXPECT_EQ(s["vision"], "Mornings without my phone");
  EXPECT_EQ(s["goalAskedAt"], kLater);
  // A blank vision given clears it.
  s = setMasteryGoal(db, "b", "Use it at work", " ", kLater);
  EXPECT_EQ(s["vision"], nullptr);
  // The returned state, the loaded state and the raw setting must agree, which shows that the
  // setter saved what it returned.
  EXPECT_EQ(loadMasteryState(db, "b"), s);
  EXPECT_EQ(Json::parse(*store::getSetting(db, "mastery:b")), s);

  // Skipping records only the time it was asked.
  Json skipped = skipMasteryGoal(db, "c", kNow);
  // The record for "c" did not exist before, so skipping also has to create a state whose goal is
  // null.
  EXPECT_EQ(skipped["goal"], nullptr);
  EXPECT_EQ(skipped["goalAskedAt"], kNow);
}

TEST_F(MasteryStoreTest, ANoteBecomesTheGoalKeepingWhenItWasAsked) {
  // A blank note is refused before anything is written, so no setting appears for the book.
  EXPECT_FALSE(adoptMasteryGoal(db, "b", "  ", kNow));
  EXPECT_FALSE(store::getSetting(db, "mastery:b"));
  EXPECT_TRUE(adoptMasteryGoal(db, "b", " Sleep better ", kNow));
  EXPECT_EQ(loadMasteryState(db, "b")["goalAskedAt"], kNow);
  // False here means nothing changed: the note equals the goal already stored, which was trimmed
  // when it was adopted.
  EXPECT_FALSE(adoptMasteryGoal(db, "b", "Sleep better", kLater));
  EXPECT_TRUE(adoptMasteryGoal(db, "b", "Sleep deeper", kLater));
  Json s = loadMasteryState(db, "b");
  EXPECT_EQ(s["goal"], "Sleep deeper");
  // The second adoption ran with kLater, yet the first time stays. This differs from
  // setMasteryGoal, which renews the time on each call.
  EXPECT_EQ(s["goalAskedAt"], kNow);
}

TEST_F(MasteryStoreTest, UpdatesOfOneBookFromSeveralThreadsLoseNothing) {
  // Four threads add ten ideas each to the same book. If reading, changing and writing were not
  // one step, two threads could start from the same list and one idea would be overwritten,
  // leaving fewer than 40.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        updateMasteryState(
            db, "b", [&](Json& s) { s["ideas"].push_back({{"id", "t" + std::to_string(t) + "-" + std::to_string(i)}}); }, kNow);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(loadMasteryState(db, "b")["ideas"].size(), 40u);
}

// Flattens each span to text such as "One 3-11", so that a failed comparison prints readable
// values.
std::vector<std::string> labels(const std::vector<ChapterSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.label + " " + std::to_string(s.startPage) + "-" + std::to_string(s.endPage));
  return out;
}

TEST(MasteryChapters, SpansFromChapterStarts) {
  struct Case {
    const char* name;
    std::vector<ChapterStart> starts;
    int64_t total;
    std::vector<std::string> expected;
  };
  // Without usable chapter starts the book is split into blocks of ten pages, the last one
  // shorter: 95 pages end with 91–95. Otherwise starts are sorted and each span ends one page
  // before the next start, so 3 and 12 in a 20-page book give 3-11 and 12-20. For a repeated page
  // the label listed first wins, here "Two" over "Again". Pages before the first start belong to
  // no span.
  std::vector<Case> cases = {
      {"no chapters, 95 pages", {}, 95,
       {"Pages 1–10 1-10", "Pages 11–20 11-20", "Pages 21–30 21-30", "Pages 31–40 31-40", "Pages 41–50 41-50",
        "Pages 51–60 51-60", "Pages 61–70 61-70", "Pages 71–80 71-80", "Pages 81–90 81-90", "Pages 91–95 91-95"}},
      {"a short book", {}, 4, {"Pages 1–4 1-4"}},
      {"out of range starts only", {{"Gone", 0}, {"Past", 40}}, 30, {"Pages 1–10 1-10", "Pages 11–20 11-20", "Pages 21–30 21-30"}},
      {"unsorted, repeated and out of range", {{"Two", 12}, {"One", 3}, {"Again", 12}, {"Far", 99}, {"Zero", 0}}, 20,
       {"One 3-11", "Two 12-20"}},
      {"a chapter on the last page", {{"A", 1}, {"B", 20}}, 20, {"A 1-19", "B 20-20"}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels(chapterSpans(c.starts, c.total)), c.expected) << c.name;
  EXPECT_TRUE(chapterSpans({}, 0).empty());
}

TEST(MasteryChapters, ChapterTextIsCutAtAPageWithinTheLimit) {
  // Eight pages of 10,000 characters (80,000 in all): five whole blocks fit, the sixth would pass 60,000.
  std::vector<PageText> pages;
  // The fill letter identifies the page: page 1 is all 'b' and page 5 is all 'f', which the checks
  // on the start and the end of the text rely on.
  for (int p = 1; p <= 8; ++p) pages.push_back({p, std::string(10000, static_cast<char>('a' + p))});
  pages.insert(pages.begin() + 2, PageText{2, "   \n "});  // a blank page adds no block
  std::string text = chapterText({"Long", 1, 8}, pages);
  EXPECT_LE(text.size(), kChapterTextLimit);
  EXPECT_NE(text.find("[Page 5]\n"), std::string::npos);
  EXPECT_EQ(text.find("[Page 6]"), std::string::npos);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("[Page 1]\n" + std::string(10000, 'b') + "\n\n[Page 2]\n", 0), 0u);
  EXPECT_EQ(text.back(), 'f');  // trimmed, ending with page 5's text

  // Pages 2 and 5 lie outside the span and page 4 is empty. Only the end of the text is trimmed,
  // so the space before "three" remains.
  EXPECT_EQ(chapterText({"Two", 3, 4}, {{2, "before"}, {3, " three "}, {4, ""}, {5, "after"}}), "[Page 3]\n three");
  EXPECT_EQ(chapterText({"Empty", 1, 2}, {{1, "  "}}), "");
  // Characters are counted as the user interface counts them, not as bytes.
  std::string accented;
  for (int i = 0; i < 20000; ++i) accented += "é";  // 40,000 bytes, 20,000 characters
  // The two pages hold about 40,000 characters but 80,000 bytes. A limit of 60,000 counted in
  // bytes would lose page 2.
  EXPECT_NE(chapterText({"É", 1, 2}, {{1, accented}, {2, accented}}).find("[Page 2]"), std::string::npos);
}

TEST(MasteryChapters, TheFinishedChapterAndTheChaptersWaiting) {
  // Two spans share the label "Intro", so a label alone does not identify a chapter and the page
  // has to decide.
  std::vector<ChapterSpan> spans = {{"Intro", 1, 9}, {"Habits", 10, 19}, {"Intro", 20, 29}, {"End", 30, 40}};
  EXPECT_EQ(finishedSpan(spans, "Habits", 19)->startPage, 10);
  EXPECT_EQ(finishedSpan(spans, "Intro", 25)->startPage, 20);  // the latest span of that label starting by then
  // The second "Intro" starts at page 20, after page 15, so the first one is chosen.
  EXPECT_EQ(finishedSpan(spans, "Intro", 15)->startPage, 1);
  EXPECT_EQ(finishedSpan(spans, "Unknown", 31)->startPage, 30);  // else the span holding the page
  // Page 41 is past the last span, which ends at 40, so neither the label nor the page finds one.
  EXPECT_FALSE(finishedSpan(spans, "Unknown", 41));

  // Records are keyed by "p" and the chapter's first page. The one for p10 has no "mappedAt", so
  // having a record is not enough to count as mapped.
  Json state = readMasteryState(R"({"chapters":{"p1":{"mappedAt":"x"},"p10":{"label":"Habits"}}})");
  std::vector<std::string> waiting;
  for (const auto& s : chaptersWaiting(spans, state, 30)) waiting.push_back(s.label);
  // The "Intro" listed is the one from page 20, as the one from page 1 is already mapped. "End"
  // holds page 30 itself and is not waiting yet.
  EXPECT_EQ(waiting, (std::vector<std::string>{"Habits", "Intro"}));
}

Json idea(const std::string& id, const std::string& chapter, int64_t page, const std::string& forYou = "") {
  return {{"id", id}, {"chapter", chapter}, {"title", "T " + id}, {"detail", "D"}, {"forYou", forYou}, {"page", page}, {"links", Json::array()}};
}

TEST(MasteryMap, TheAnswerIsKeptByTheMapRules) {
  Json state = readMasteryState(std::nullopt);
  state["core"] = "Old core";
  // "iown0001" belongs to the chapter about to be mapped and must be replaced. The other two
  // belong to chapters before and after it and must stay.
  state["ideas"] = {idea("iold0001", "p1", 3), idea("iown0001", "p10", 12), idea("ilate001", "p30", 31)};
  // An earlier teachback score sits in the chapter's record, to show that mapping updates the
  // record instead of replacing it.
  state["chapters"]["p10"] = {{"label", "Habits"}, {"teachback", {{"score", 70}}}};
  Json answer = {{"core_message", "  Small habits compound.  "}, {"ideas", Json::array()}};
  // Eight ideas come back; the first six are kept.
  for (int i = 0; i < 8; ++i)
    answer["ideas"].push_back({{"title", " Idea " + std::to_string(i) + " "}, {"detail", " d "}, {"for_you", ""}, {"page", 14}, {"connects_to", Json::array()}});
  answer["ideas"][0]["page"] = 0;      // → the chapter's first page
  answer["ideas"][1]["page"] = 400;    // → its last page
  answer["ideas"][2]["page"] = 3;      // before the chapter → its first page
  answer["ideas"][3]["page"] = 15.6;   // rounded
  answer["ideas"][4]["connects_to"] = {"iold0001", "iown0001", "nope", "iold0001", "ilate001"};
  answer["ideas"][5]["for_you"] = " You could try it tomorrow. ";
  int n = 0;
  ChapterSpan span{"Habits", 10, 19};
  // The id source counts up, so each new id tells which answer it came from: "inew0004" is the
  // fifth idea returned.
  applyChapterMap(state, span, answer, [&] { return "inew000" + std::to_string(n++); }, kNow);

  // The whole list is ordered by page across chapters, and ideas on the same page keep the order
  // of the answer: "inew0000" comes before "inew0002" on page 10. The page 15.6 becomes 16, and
  // 400 becomes 19.
  std::vector<std::pair<std::string, int64_t>> pages;
  for (const auto& i : state["ideas"]) pages.emplace_back(i["id"], i["page"]);
  EXPECT_EQ(pages, (std::vector<std::pair<std::string, int64_t>>{
                       {"iold0001", 3}, {"inew0000", 10}, {"inew0002", 10}, {"inew0004", 14}, {"inew0005", 14},
                       {"inew0003", 16}, {"inew0001", 19}, {"ilate001", 31}}));
  const Json& linked = state["ideas"][3];
  EXPECT_EQ(linked["title"], "Idea 4");
  EXPECT_EQ(linked["detail"], "d");
  EXPECT_EQ(linked["chapter"], "p10");
  EXPECT_EQ(linked["links"], Json({"iold0001", "ilate001"}));  // not its own chapter's, not unknown, once each
  EXPECT_EQ(state["ideas"][4]["forYou"], "You could try it tomorrow.");
  EXPECT_EQ(state["core"], "Small habits compound.");
  const Json& record = state["chapters"]["p10"];
  EXPECT_EQ(record["label"], "Habits");
  EXPECT_EQ(record["startPage"], 10);
  EXPECT_EQ(record["endPage"], 19);
  EXPECT_EQ(record["mappedAt"], kNow);
  EXPECT_EQ(record["empty"], false);
  EXPECT_EQ(record["teachback"]["score"], 70);

  // Mapping again with a refusal: the chapter's ideas go, the core stays, the chapter is empty.
  applyChapterMap(state, span, std::nullopt, [] { return std::string("x"); }, kLater);
  // Only the two ideas of the other chapters remain out of the eight.
  EXPECT_EQ(state["ideas"].size(), 2u);
  EXPECT_EQ(state["core"], "Small habits compound.");
  EXPECT_EQ(state["chapters"]["p10"]["empty"], true);
  // A blank core message keeps the old one.
  applyChapterMap(state, span, Json{{"core_message", " "}, {"ideas", Json::array()}}, [] { return std::string("x"); }, kLater);
  EXPECT_EQ(state["core"], "Small habits compound.");
}

TEST(MasteryMap, TheRequestNamesTheKnownIdeasAndTheChapter) {
  // Idea "i2" belongs to p5, the chapter being requested. It must not be offered as a link target,
  // because mapping replaces that chapter's ideas.
  Json state = readMasteryState(R"({"goal":"Calm","ideas":[{"id":"i1","chapter":"p1","title":"First"},{"id":"i2","chapter":"p5","title":"Old of this"}]})");
  ActivityRequest r = mapChapterRequest("Book \"X\"", state, {"The \"Big\" One", 5, 9}, "[Page 5]\ntext");
  // Double quotes in the chapter title become single ones because the title stands inside a quoted
  // attribute. The book title stands on a plain line and keeps its own. A missing core message
  // leaves its line empty.
  EXPECT_EQ(r.user,
            "Book: Book \"X\"\nReader's goal: Calm\nCore message so far: \n\n<ideas_on_map>\n- i1: First\n</ideas_on_map>\n\n"
            "<chapter title=\"The 'Big' One\" pages=\"5-9\">\n[Page 5]\ntext\n</chapter>");
  EXPECT_EQ(r.effort, "medium");
  EXPECT_EQ(r.schema["required"], Json({"core_message", "ideas"}));
  EXPECT_EQ(newIdeaId().size(), 9u);
  EXPECT_EQ(newIdeaId()[0], 'i');
}

TEST(MasteryTeachback, ScoresAreClampedAndIdsKeptToTheChapter) {
  Json ideas = {idea("i1", "p1", 1), idea("i2", "p1", 2), idea("i3", "p1", 3)};
  struct Case {
    Json score;
    int expected;
  };
  // Scores are rounded and held within 0 to 100: 79.6 gives 80 and 130 gives 100. A score that is
  // not a number counts as 0.
  for (const auto& c : std::vector<Case>{{79.6, 80}, {-5, 0}, {130, 100}, {"high", 0}, {49.4, 49}}) {
    // "i1" is named as both covered and missed, and covered wins. The unknown id "zz" is dropped
    // from both lists, and the repeated "i1" is kept once.
    Json answer = {{"score", c.score}, {"covered", {"i1", "zz", "i1"}}, {"missed", {{{"id", "i1"}, {"note", "x"}}, {{"id", "i3"}, {"note", " Look at p. 3 again. "}}, {{"id", "zz"}, {"note", "y"}}}}, {"feedback", " Good. "}};
    Json t = scoreTeachback(ideas, answer, "My words", kNow);
    EXPECT_EQ(t["score"], c.expected) << c.score;
    EXPECT_EQ(t["covered"], Json({"i1"}));
    EXPECT_EQ(t["missed"], Json::parse(R"([{"ideaId":"i3","note":"Look at p. 3 again."}])"));
    EXPECT_EQ(t["feedback"], "Good.");
    EXPECT_EQ(t["text"], "My words");
    EXPECT_EQ(t["at"], kNow);
  }
  ActivityRequest r = teachbackRequest("B", {"One", 1, 9}, ideas, "It says…");
  EXPECT_EQ(r.user, "Book: B\nChapter: One\n\n<key_ideas>\n- i1: T i1. D\n- i2: T i2. D\n- i3: T i3. D\n</key_ideas>\n\n<explanation>\nIt says…\n</explanation>");
}

TEST(MasteryView, ScoreColoursAndIdeasForYou) {
  // The lower bounds belong to the better colour: 80 is still green and 50 is still amber.
  for (auto [score, colour] : std::vector<std::pair<double, std::string>>{{100, "green"}, {80, "green"}, {79, "amber"}, {50, "amber"}, {49, "rose"}, {0, "rose"}})
    EXPECT_EQ(scoreColour(score), colour) << score;

  Json state = readMasteryState(std::nullopt);
  // Idea "b" has only a space as its advice, so it must never be offered.
  state["ideas"] = {idea("a", "p1", 1, "for a"), idea("b", "p1", 4, " "), idea("c", "p1", 5, "for c"), idea("d", "p1", 7, "for d"),
                    idea("e", "p9", 9, "for e"), idea("f", "p9", 12, "for f")};
  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i["id"]);
    return out;
  };
  // At page 10 the idea on page 12 is still ahead. Of the rest, the three nearest come first,
  // latest page leading: 9, 7 and 5, which leaves out "a".
  EXPECT_EQ(ids(ideasForYou(state, 10)), (std::vector<std::string>{"e", "d", "c"}));
  EXPECT_EQ(ids(ideasForYou(state, 6)), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(ids(ideasForYou(state, 0)), (std::vector<std::string>{"a"}));  // at least page 1
}

TEST(MasteryView, NotebookLinks) {
  struct Case {
    const char* typed;
    std::optional<std::string> stored;
  };
  // An address typed without a scheme gets https, and surrounding spaces are removed. Plain http,
  // other schemes, localhost and an address with a space inside are refused.
  for (const auto& c : std::vector<Case>{
           {"notebooklm.google.com/notebook/abc", "https://notebooklm.google.com/notebook/abc"},
           {"  https://notebooklm.google.com/notebook/x?y=1 ", "https://notebooklm.google.com/notebook/x?y=1"},
           {"http://notebooklm.google.com/notebook/abc", std::nullopt},
           {"https://localhost/notebook", std::nullopt},
           {"localhost:8080", std::nullopt},
           {"ftp://example.org/x", std::nullopt},
           {"   ", std::nullopt},
           {"https://exa mple.org", std::nullopt},
       })
    EXPECT_EQ(checkNotebookLink(c.typed), c.stored) << c.typed;
}

TEST(MasteryView, AChapterInFlightIsRequestedOnce) {
  MappingInFlight flight;
  // The key joins the book and the chapter's first page, the same "p37" form that keys chapter
  // records in the state.
  std::string key = MappingInFlight::key("b", 37);
  EXPECT_EQ(key, "b:p37");
  EXPECT_TRUE(flight.begin(key));
  // A second begin is refused until end releases the key, after which the chapter can be requested
  // again.
  EXPECT_FALSE(flight.begin(key));
  EXPECT_TRUE(flight.contains(key));
  flight.end(key);
  EXPECT_FALSE(flight.contains(key));
  EXPECT_TRUE(flight.begin(key));
}

}  // namespace
}  // namespace tomelin::study
