// Mastery against a real tomelin-cloud whose `ai` function answers from a scripted model: a Book Map built
// from two finished chapters into a real settings table, a teach-back scored against it, and what the
// reader reads for each failure.
#include <gtest/gtest.h>

#include "cloud/testing/client_fixtures.h"
#include "core/store/migrations.h"
#include "core/study/mastery.h"
#include "core/testing/temp_folder.h"

namespace tomelin::study {
namespace {

using cloud::testing::aiErrorOf;
using cloud::testing::CloudProcess;
using cloud::testing::receivedWith;

// Runs the mapping and teach-back calls against the shared cloud process and a real settings table
// in a temporary folder. The base class signs in an account and supplies the gateway that `ai`
// refers to. The member order matters: `sql` opens its files under `folder`, `storeOwner` works on
// `sql` and `db` refers into `storeOwner`, so each must be declared after what it uses, and
// teardown in reverse order ends with the folder.
struct Fixture : cloud::testing::SignedInAi {
  Fixture() : SignedInAi("mastery") {}
  MasteryAi ai{gateway};
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();

  // What the mapping command does: the request from the state as it was, the answer into the newest state.
  Json map(const std::string& bookId, const ChapterSpan& span, const std::vector<PageText>& pages) {
    // Pages without readable text give an empty string. The answer then stays none and no request
    // goes out, yet the update below still runs and records the chapter.
    std::string text = chapterText(span, pages);
    std::optional<Json> answer;
    if (!text.empty()) answer = ai.mapChapter("Tiny Habits", loadMasteryState(db, bookId), span, text);
    // The request used the state as loaded before the call, while the change is applied to the
    // state as read again here. Ideas get fresh random ids, so the tests read ids back instead of
    // expecting fixed ones.
    return updateMasteryState(db, bookId, [&](Json& s) { applyChapterMap(s, span, answer, newIdeaId, "2026-03-12T10:00:00.000Z"); },
                              "2026-03-12T10:00:00.000Z");
  }
};

// One idea in the shape the model answers with. Its names differ from the stored ones: `for_you`
// is kept as `forYou`, and `connects_to` becomes `links` once unknown ids are taken out.
Json idea(const std::string& title, int page, Json connects = Json::array(), const std::string& forYou = "") {
  return {{"title", title}, {"detail", title + " explained."}, {"for_you", forYou}, {"page", page}, {"connects_to", connects}};
}

// Follows one book through goal, two mappings and a teach-back. The steps build on each other:
// chapter 2's request must carry what chapter 1 left in the state, and the teach-back uses ids
// created by the first mapping.
TEST(MasteryCloud, ABookMapFromTwoFinishedChaptersAndATeachBack) {
  // The marker in `match` is also written into the page text, which ties this answer to the
  // chapter's request and lets receivedWith find that request later.
  CloudProcess::shared().script(Json::array({
      {{"match", "chapter-one-text"},
       {"json", {{"ideas", {idea("Start tiny", 2, Json::array(), "A two-minute walk counts."), idea("Anchor to a routine", 3)}},
                 {"core_message", "Small steps change behaviour."}}}},
  }));
  Fixture f;
  // Set before the first mapping so that the request below has a goal to quote. Passing nullopt
  // leaves the vision as it is.
  setMasteryGoal(f.db, "book", "Build better habits", std::nullopt, "2026-03-12T09:00:00.000Z");
  Json one = f.map("book", {"Chapter 1", 1, 3}, {{1, "chapter-one-text: why small works."}, {2, "Tiny."}, {3, "After coffee."}});
  ASSERT_EQ(one["ideas"].size(), 2u);
  std::string startTiny = one["ideas"][0]["id"];
  EXPECT_EQ(one["ideas"][0]["forYou"], "A two-minute walk counts.");
  EXPECT_EQ(one["core"], "Small steps change behaviour.");

  Json first = receivedWith("chapter-one-text");
  ASSERT_TRUE(first.is_object());
  // The whole prompt is compared, so a change of wording or spacing fails here. With nothing
  // mapped yet, the core message line ends after its colon and the idea list is empty. Pages are
  // parted by a blank line, but the last one has a single line break before the closing tag.
  EXPECT_EQ(first["messages"][0]["content"],
            "Book: Tiny Habits\nReader's goal: Build better habits\nCore message so far: \n\n<ideas_on_map>\n</ideas_on_map>\n\n"
            "<chapter title=\"Chapter 1\" pages=\"1-3\">\n[Page 1]\nchapter-one-text: why small works.\n\n[Page 2]\nTiny.\n\n"
            "[Page 3]\nAfter coffee.\n</chapter>");
  EXPECT_EQ(first["output_config"]["effort"], "medium");

  // The second chapter sees the first one's ideas and links back to one of them.
  CloudProcess::shared().script(Json::array({
      {{"match", "chapter-two-text"},
       {"json", {{"ideas", {idea("Celebrate at once", 5, Json::array({startTiny, "i-made-up"}))}},
                 {"core_message", "Tiny steps, celebrated, become habits."}}}},
  }));
  // Page 6 belongs to the span but has no text here; pages 4 and 5 are enough for a mapping.
  Json two = f.map("book", {"Chapter 2", 4, 6}, {{4, "chapter-two-text"}, {5, "Shine."}});
  // Two ideas from chapter 1 plus one from chapter 2: mapping a chapter replaces that chapter's
  // own ideas and leaves the others.
  ASSERT_EQ(two["ideas"].size(), 3u);
  EXPECT_EQ(two["ideas"][2]["title"], "Celebrate at once");
  // The model named two ids. `startTiny` belongs to an idea of chapter 1 and stays, while
  // "i-made-up" belongs to no idea on the map and is dropped.
  EXPECT_EQ(two["ideas"][2]["links"], Json::array({startTiny}));
  EXPECT_EQ(two["core"], "Tiny steps, celebrated, become habits.");
  EXPECT_EQ(two["chapters"].size(), 2u);
  std::string sent = receivedWith("chapter-two-text")["messages"][0]["content"];
  EXPECT_NE(sent.find("Core message so far: Small steps change behaviour.\n"), std::string::npos);
  // The trailing "- " shows that a second idea is listed after the first, without depending on its
  // random id.
  EXPECT_NE(sent.find("<ideas_on_map>\n- " + startTiny + ": Start tiny\n- "), std::string::npos);

  // A teach-back of chapter 1, scored against its two ideas.
  std::string anchor = two["ideas"][1]["id"];
  CloudProcess::shared().script(Json::array({
      {{"match", "my-teachback"},
       {"json", {{"score", 86}, {"covered", {startTiny, "i-other"}}, {"missed", {{{"id", anchor}, {"note", "Look at where a habit goes."}}}},
                 {"feedback", "You got why small works."}}}},
  }));
  // "p1" is the key of the chapter starting on page 1, so chapter 2's idea, stored under its own
  // chapter, is not sent for scoring.
  Json ideas = chapterIdeas(two, "p1");
  Json t = f.ai.teachback("Tiny Habits", {"Chapter 1", 1, 3}, ideas, "my-teachback: start so small you can't fail", "2026-03-12T11:00:00.000Z");
  EXPECT_EQ(t["score"], 86);
  // "i-other" is not among the chapter's ideas and is left out. The score of 86 is at least 80,
  // hence green below.
  EXPECT_EQ(t["covered"], Json::array({startTiny}));
  EXPECT_EQ(t["missed"][0]["ideaId"], anchor);
  EXPECT_EQ(scoreColour(t["score"].get<double>()), "green");
  EXPECT_NE(receivedWith("my-teachback")["messages"][0]["content"].get<std::string>().find(
                "<key_ideas>\n- " + startTiny + ": Start tiny. Start tiny explained.\n"),
            std::string::npos);
}

// Covers the two ways a call can end without a usable answer: a refused mapping is stored as an
// empty chapter, while the other failures arrive as an AiError whose text the reader sees.
TEST(MasteryCloud, RefusalsAndFailuresReachTheReaderAsTheirTexts) {
  CloudProcess::shared().script(Json::array({
      {{"match", "refuse-map"}, {"stop_reason", "refusal"}, {"text", ""}},
      {{"match", "refuse-teach"}, {"stop_reason", "refusal"}, {"text", ""}},
      {{"match", "cut-map"}, {"stop_reason", "max_tokens"}, {"text", "{\"ideas\": [{\"tit"}},
      {{"match", "down-map"}, {"status", 503}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}},
      {{"match", "allowance"}, {"status", 403}, {"error", {{"type", "tomely_no_credit"}, {"message", "Your AI allowance is used up."}}}},
  }));
  Fixture f;
  // A refusal maps the chapter with no ideas and leaves the core message alone.
  updateMasteryState(f.db, "b", [](Json& s) { s["core"] = "Kept."; }, "2026-03-12T09:00:00.000Z");
  // The span starts on page 7, so its record is found under "p7".
  Json refused = f.map("b", {"Index", 7, 9}, {{7, "refuse-map"}});
  EXPECT_EQ(refused["chapters"]["p7"]["empty"], true);
  EXPECT_EQ(refused["core"], "Kept.");
  // An empty chapter is marked mapped and empty without a request.
  size_t before = CloudProcess::shared().received().size();
  // A page holding only spaces counts as having no text. The unchanged number of received requests
  // proves that the cloud was never asked.
  EXPECT_EQ(f.map("b", {"Blank", 10, 11}, {{10, "  "}})["chapters"]["p10"]["empty"], true);
  EXPECT_EQ(CloudProcess::shared().received().size(), before);

  ChapterSpan span{"One", 1, 3};
  Json ideas = Json::array({{{"id", "i1"}, {"title", "T"}, {"detail", "D"}}});
  struct Case {
    std::function<void(MasteryAi&)> run;
    std::string expected;
  };
  // A refusal is an error for a teach-back but not for a mapping. A cut answer is reported as
  // incomplete, a 503 shows its status, and the allowance text from the 403 reaches the reader
  // unchanged.
  std::vector<Case> cases = {
      {[&](MasteryAi& ai) { ai.teachback("B", span, ideas, "refuse-teach", "now"); }, "No feedback could be given on that explanation."},
      {[&](MasteryAi& ai) { ai.mapChapter("B", Json::object(), span, "cut-map"); }, "It came back incomplete. Please try again."},
      {[&](MasteryAi& ai) { ai.mapChapter("B", Json::object(), span, "down-map"); }, "The AI could not do it (503). Please try again in a minute."},
      {[&](MasteryAi& ai) { ai.teachback("B", span, ideas, "allowance", "now"); }, "Your AI allowance is used up."},
  };
  for (const auto& c : cases) {
    Fixture fresh;  // each on its own account, clear of the limit per minute
    EXPECT_EQ(aiErrorOf([&] { c.run(fresh.ai); }), c.expected);
  }

  // The per-account limit answers 429.
  CloudProcess::shared().script(Json::array({{{"json", {{"ideas", Json::array()}, {"core_message", ""}}}}}));
  // One account makes all these calls, because the limit counts per account. The loop uses up the
  // allowed number, each answered by the script entry without a `match`, and the next call must
  // fail.
  Fixture busy;
  for (int i = 0; i < CloudProcess::kAiRequestsPerMinute; ++i) busy.ai.mapChapter("B", Json::object(), span, "busy");
  EXPECT_EQ(aiErrorOf([&] { busy.ai.mapChapter("B", Json::object(), span, "busy"); }), "The AI is busy right now. Please try again in a minute.");
}

}  // namespace
}  // namespace tomelin::study
