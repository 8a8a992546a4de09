// Daroru Vuv against a real tomelin-cloud whose `ai` function answers from a scripted model: what is sent
// for the pages read, and what the reader gets back for each kind of answer.
#include <gtest/gtest.h>

#include "cloud/testing/client_fixtures.h"
#include "core/study/retain.h"

namespace tomelin::study {
namespace {

using cloud::testing::aiErrorOf;
using cloud::testing::CloudProcess;
using cloud::testing::receivedWith;

// Checks RetainAi end to end: each test scripts the model's replies in a shared cloud process,
// calls through a signed-in gateway, then checks the result and often the request that arrived.
// Scripts and received requests belong to that shared process, so marker texts such as check-case,
// placed in a passage or an answer, tie a reply to its call. The script must be set before the
// call it serves.
struct Fixture : cloud::testing::SignedInAi {
  Fixture() : SignedInAi("retain") {}
  // The fixed seed makes the shuffling of options repeatable. It is declared before ai, which
  // keeps a reference to it.
  std::mt19937 random{5};
  RetainAi ai{gateway, random};
};

TEST(RetainCloud, QuestionsAreWrittenFromExactlyThePagesRead) {
  // Fourteen screens were read; the passage is the last twelve, joined by blank lines, and nothing else.
  std::vector<PendingPage> pages;
  // Every screen carries range-case, so the scripted reply matches whichever screens are sent,
  // while the number in the text shows which ones they were.
  for (int i = 1; i <= 14; ++i)
    pages.push_back({i, i, "range-case screen " + std::to_string(i) + " text.\nSecond line of screen " + std::to_string(i) + "."});
  CloudProcess::shared().script(Json::array(
      {{{"match", "range-case"},
        {"json", {{"questions",
                   {{{"question", "What was on screen 14?"}, {"options", {"Text", "Nothing", "A map", "A song"}},
                     {"correct_index", 0}, {"explanation", "It had text."}, {"hint", "Look closely."}}}}}}}}));
  Fixture f;
  std::string passage = sessionPassage(pages, "mcq");
  auto content = f.ai.writeActivity("Habits", passage, "mcq", 3, "medium");
  ASSERT_TRUE(content);
  ASSERT_EQ((*content)["questions"].size(), 1u);
  const Json& q = (*content)["questions"][0];
  // The options are shuffled on arrival, so the right one is looked up through the stored index
  // and not expected at 0, where the script put it.
  EXPECT_EQ(q["options"][q["correct"].get<int>()], "Text");
  // The label covers all 14 screens although the passage holds only the last 12.
  EXPECT_EQ(sessionLabel(pages), "Pages 1-14");

  Json sent = receivedWith("range-case screen 14");
  ASSERT_TRUE(sent.is_object());
  std::string expected = "Book: Habits\n\n<passage>\n";
  // The last twelve of fourteen start at screen 3, which is pages[2] because the vector counts
  // from 0.
  for (int i = 3; i <= 14; ++i)
    expected += (i > 3 ? "\n\n" : "") + pages[i - 1].text;
  expected += "\n</passage>";
  EXPECT_EQ(sent["messages"][0]["content"], expected);
  EXPECT_EQ(sent["output_config"]["effort"], "low");
  EXPECT_EQ(sent["output_config"]["format"]["schema"], activitySchema("mcq"));
  EXPECT_NE(sent["system"].get<std::string>().find("Write 3 multiple-choice questions."), std::string::npos);
}

TEST(RetainCloud, RefusalsIncompleteAnswersAndABusyAi) {
  CloudProcess::shared().script(Json::array({
      {{"match", "refuse-case"}, {"stop_reason", "refusal"}, {"text", ""}},
      {{"match", "cut-case"}, {"stop_reason", "max_tokens"}, {"text", "{\"questions\": [{\"quest"}},
      {{"match", "empty-case"}, {"json", {{"questions", Json::array()}}}},
  }));
  Fixture f;
  EXPECT_EQ(f.ai.writeActivity("T", "refuse-case", "mcq", 3, "easy"), std::nullopt);   // nothing to ask about
  EXPECT_EQ(f.ai.writeActivity("T", "empty-case", "mcq", 3, "easy"), std::nullopt);    // nothing valid came back
  // An answer cut off by the token limit is an error, unlike the refusal and the empty list above,
  // which give no content.
  EXPECT_EQ(aiErrorOf([&] { f.ai.writeActivity("T", "cut-case", "mcq", 3, "easy"); }),
            "It came back incomplete. Try again on the next page.");

  // The per-account limit answers 429; after the retries the reader reads the busy text.
  CloudProcess::shared().script(Json::array({{{"json", {{"prompt", "Apply it."}}}}}));
  Fixture busy;
  // These calls use up the account's allowance and must all succeed, so the next call is the first
  // one turned away. The new fixture keeps the earlier calls out of the count.
  for (int i = 0; i < CloudProcess::kAiRequestsPerMinute; ++i) ASSERT_TRUE(busy.ai.writeActivity("T", "busy", "apply", 1, "easy"));
  EXPECT_EQ(aiErrorOf([&] { busy.ai.writeActivity("T", "busy", "apply", 1, "easy"); }),
            "The AI is busy right now. Try again on the next page.");
}

TEST(RetainCloud, ExplanationsAreCheckedHintedAndAnswered) {
  CloudProcess::shared().script(Json::array({
      {{"match", "check-case"},
       {"json", {{"core", "partly"}, {"bonus_covered", {1}}, {"mistakes", {"habits never change"}}, {"feedback", "You got the start."}}}},
      {{"match", "refused-check"}, {"stop_reason", "refusal"}, {"text", ""}},
      {{"match", "hint-case"}, {"json", {{"hint", "Think about the cue."}}}},
      {{"match", "no-hint"}, {"json", {{"hint", "  "}}}},
      {{"match", "model-case"}, {"json", {{"answer", "A cue starts the routine."}}}},
  }));
  Fixture f;
  std::vector<std::string> points = {"A cue starts a habit.", "Rewards fix it.", "Cravings drive it."};
  ExplanationCheck check = f.ai.checkExplanation("The passage.", "What starts a habit?", points, "check-case: it just happens");
  // The first key point is the core one. Judged partly there, it ends at 50 here, under the pass
  // mark of 60.
  EXPECT_EQ(check.score, 50);
  EXPECT_FALSE(check.passed);
  EXPECT_EQ(check.feedback, "You got the start.");
  // The uncovered bonus point about cravings is not listed as missed; only the partial core point
  // and the mistake are.
  EXPECT_EQ(check.missed, (std::vector<std::string>{"A cue starts a habit. (only partly there)", "Not quite right: habits never change"}));
  Json sent = receivedWith("check-case");
  EXPECT_EQ(sent["output_config"]["effort"], "medium");
  // Bonus points are numbered from 1 after the core point, so bonus_covered 1 in the script means
  // the second key point.
  EXPECT_NE(sent["messages"][0]["content"].get<std::string>().find("<bonus_points>\n1. Rewards fix it.\n2. Cravings drive it.\n</bonus_points>"),
            std::string::npos);

  EXPECT_EQ(aiErrorOf([&] { f.ai.checkExplanation("P", "Q", points, "refused-check"); }), "No feedback could be given on that answer.");
  EXPECT_EQ(f.ai.hint("P", "Q", points, "hint-case", {"Earlier one."}), "Think about the cue.");
  EXPECT_NE(receivedWith("hint-case")["messages"][0]["content"].get<std::string>().find("<earlier_hints>\n- Earlier one.\n</earlier_hints>"),
            std::string::npos);
  EXPECT_EQ(aiErrorOf([&] { f.ai.hint("P", "Q", points, "no-hint", {}); }), "No hint came back. Please try again.");
  Fixture g;  // a fresh account: the limit per minute is small
  EXPECT_EQ(g.ai.modelAnswer("model-case", "Q", points), "A cue starts the routine.");
}

}  // namespace
}  // namespace tomelin::study
