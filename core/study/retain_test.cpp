/*
 * Checks the learning activities from end to end: grading and local hints, validation of activity
 * content, explanation scores, the choice of when and what to ask, the request texts, and
 * settings. Most tests run a table of cases through plain functions and print the case's input on
 * failure. The tests at the end use a fixture with a real database in a temporary folder, because
 * they check what is written and read back. Where shuffling is involved the generator has a fixed
 * seed, and the checks avoid depending on one particular order.
 */
#include "core/study/retain.h"

#include <gtest/gtest.h>

#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/study/retain_store.h"
#include "core/testing/temp_folder.h"

namespace tomelin::study {
namespace {

// The reply is compared with the answer and with each alternative after normalising. One edit is
// forgiven only when the expected text has at least six characters. The expected text's length
// decides, not the reply's: "dogma" passes for "dogmas", but "habits" fails for "habit".
TEST(RetainGrading, FillInTheBlankComparesNormalisedAnswers) {
  struct Case {
    const char* reply;
    const char* answer;
    std::vector<std::string> alternatives;
    bool right;
  };
  const Case cases[] = {
      {"photosynthesis", "photosynthesis", {}, true},
      {"PhotoSynthesis", "photosynthesis", {}, true},                  // case
      {"  photosynthesis. ", "photosynthesis", {}, true},              // white space and punctuation
      {"The Mitochondria", "mitochondria", {}, true},                  // a leading article and capitals
      {"an apple", "apple", {}, true},
      {"café", "cafe", {}, true},                                      // accents
      {"Zürich", "zurich", {}, true},
      {"self-control", "self control", {}, true},                      // punctuation becomes a blank
      {"photosynthasis", "photosynthesis", {}, true},                  // 14 letters, one substituted
      {"photosynthsis", "photosynthesis", {}, true},                   // one deleted
      {"photosyntheses", "photosynthesis", {}, true},
      {"fotosyntesis", "photosynthesis", {}, false},                   // two edits
      {"cats", "cat", {}, false},                                      // 3 letters: exact only
      {"habitt", "habit", {}, false},                                  // 5 letters: one extra letter is wrong
      {"habits", "habit", {}, false},
      {"dogma", "dogmas", {}, true},                                   // 6 letters: one edit counts
      {"1914", "1914", {}, true},                                      // numbers
      {"1915", "1914", {}, false},
      {"1,000", "1 000", {}, true},
      {"1000", "1,000", {}, false},
      {"", "habit", {}, false},                                        // empty is wrong
      {"!!!", "habit", {}, false},
      {"routine", "habit", {"routine", "custom"}, true},               // alternatives
      {"Customs", "habit", {"routine", "custom"}, true},                // near an alternative of 6 letters
      {"habitual", "habit", {"routine", "custom"}, false},
      {"the", "the", {}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fillBlankRight(c.reply, c.answer, c.alternatives), c.right) << c.reply << " vs " << c.answer;
}

// Normalising lowers case, removes accents, turns punctuation into blanks, joins runs of blanks
// and drops one leading article. The dash in the first example therefore separates two words
// instead of gluing them together.
TEST(RetainGrading, NormalisingAndEditDistance) {
  EXPECT_EQ(normaliseAnswer("  The  Great—Gatsby!  "), "great gatsby");
  EXPECT_EQ(normaliseAnswer("Ångström"), "angstrom");
  EXPECT_EQ(normaliseAnswer("a the"), "the");  // only one article goes
  EXPECT_EQ(normaliseAnswer("Théâtre"), "theatre");
  // Three edits: k becomes s, e becomes i, and g is added.
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  // The two accented letters that stay the same take two bytes each, and so does the changed one,
  // so the strings hold more bytes than characters.
  EXPECT_EQ(editDistance("żółw", "zółw"), 1u);  // counted in characters, not bytes
}

// Grading gives one boolean per item, in item order, even when answers are missing. The expected
// vectors therefore check the length as well as the values.
TEST(RetainGrading, EveryObjectiveKindGradesEachItem) {
  // "correct" is a position counted from 0. With answers 2 and 1, the first question is right and
  // the second, whose right option is 0, is wrong.
  Json mcq = {{"questions", {{{"question", "Q1"}, {"options", {"a", "b", "c", "d"}}, {"correct", 2}},
                             {{"question", "Q2"}, {"options", {"a", "b", "c", "d"}}, {"correct", 0}}}}};
  Json tf = {{"items", {{{"statement", "S"}, {"answer", true}}, {{"statement", "T"}, {"answer", false}}}}};
  Json fill = {{"items", {{{"sentence", "A ___ b"}, {"answer", "habit loop"}, {"alternatives", Json::array()}}}}};
  // Answers to matching are the chosen meanings in the order of the terms. Giving "the trigger"
  // twice is right for "cue" and wrong for "reward".
  Json matching = {{"pairs", {{{"term", "cue"}, {"meaning", "the trigger"}}, {{"term", "reward"}, {"meaning", "the payoff"}}}}};
  // Steps are graded by position. Swapping the first two makes both wrong, while "three" still
  // counts because it stands in its own place.
  Json order = {{"steps", {"one", "two", "three"}}};
  struct Case {
    const char* kind;
    Json content, answers;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"mcq", mcq, {2, 1}, {true, false}},
      {"mcq", mcq, {nullptr, 0}, {false, true}},  // unanswered
      {"truefalse", tf, {true, true}, {true, false}},
      {"truefalse", tf, {"true", false}, {false, true}},  // only a real boolean counts
      {"fillblank", fill, {"The habit-loop"}, {true}},
      {"fillblank", fill, Json::array(), {false}},
      {"matching", matching, {"the trigger", "the trigger"}, {true, false}},
      {"order", order, {"one", "two", "three"}, {true, true, true}},
      {"order", order, {"two", "one", "three"}, {false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(gradeActivity(c.kind, c.content, c.answers), c.expected) << c.kind << " " << c.answers;
}

// A hint written into the item wins over a made-up one, and an empty hint counts as none. The
// made-up hints draw on the item and, for some kinds, on the reader's current answers.
TEST(RetainGrading, LocalHints) {
  // In the first question the right option is "blue". With "red" chosen, "green" is the first
  // option that is neither right nor chosen. With no choice made, "red" is the first wrong one and
  // the second half of the sentence is left out.
  Json mcq = {{"questions", {{{"question", "Q"}, {"options", {"red", "green", "blue", "grey"}}, {"correct", 2}},
                             {{"question", "Q"}, {"options", {"a", "b", "c", "d"}}, {"correct", 0}, {"hint", "Think of the sky."}}}}};
  Json tf = {{"items", {{{"statement", "S"}, {"answer", true}, {"hint", ""}}, {{"statement", "S"}, {"answer", true}, {"hint", "Dates."}}}}};
  // A single word gives its first letter and its length, while a phrase gives its first letter and
  // number of words. An item with its own hint still gets the first letter added, in capitals and
  // with its accent kept.
  Json fill = {{"items", {{{"sentence", "___"}, {"answer", "cue"}, {"hint", ""}},
                          {{"sentence", "___"}, {"answer", "habit loop"}, {"hint", ""}},
                          {{"sentence", "___"}, {"answer", "écran"}, {"hint", "Something you look at."}}}}};
  // At most the first three words of the meaning are shown. A two-word meaning is shown whole and
  // still ends in an ellipsis.
  Json matching = {{"pairs", {{{"term", "cue"}, {"meaning", "the thing that sets it off"}}, {{"term", "x"}, {"meaning", "two words"}}}}};
  // The hint is about the first step out of place, found from the answers and not from the index,
  // which is 0 in both cases. If step 1 is wrong it names the first step; otherwise it names the
  // step before the wrong one.
  Json order = {{"steps", {"wake", "wash", "dress"}}};
  struct Case {
    const char* kind;
    Json content;
    size_t index;
    Json answers;
    std::string hint;
  };
  const Case cases[] = {
      {"mcq", mcq, 0, {0}, "It isn’t “green”, and it isn’t your answer either."},
      {"mcq", mcq, 0, {nullptr}, "It isn’t “red”."},
      {"mcq", mcq, 1, {3}, "Think of the sky."},
      {"truefalse", tf, 0, {false}, "Read the statement word by word: one detail decides it."},
      {"truefalse", tf, 1, {false, false}, "Dates."},
      {"fillblank", fill, 0, Json::array(), "It starts with “c”, 3 letters."},
      {"fillblank", fill, 1, Json::array(), "It starts with “h” and is 2 words."},
      {"fillblank", fill, 2, Json::array(), "Something you look at. (It starts with “É”.)"},
      {"matching", matching, 0, Json::array(), "Its meaning starts “the thing that…”."},
      {"matching", matching, 1, Json::array(), "Its meaning starts “two words…”."},
      {"order", order, 0, {"wash", "wake", "dress"}, "It starts with “wake”."},
      {"order", order, 0, {"wake", "dress", "wash"}, "Step 2 comes right after “wake”."},
  };
  for (const auto& c : cases) EXPECT_EQ(localHint(c.kind, c.content, c.index, c.answers), c.hint) << c.kind << " " << c.index;

  // Here "a" is right and "b" is chosen, so "c" is the first option left to name.
  Json sameAll = {{"questions", {{{"question", "Q"}, {"options", {"a", "b", "c", "d"}}, {"correct", 0}}}}};
  // With three wrong options, one of them is always neither right nor chosen.
  EXPECT_EQ(localHint("mcq", sameAll, 0, {1}), "It isn’t “c”, and it isn’t your answer either.");
}

// Validation drops single bad items and keeps the rest, and gives no value when too little is
// left. It also changes the shape: "correct_index" comes in, and "correct" goes out.
TEST(RetainValidation, KeepsOnlyWellFormedItems) {
  // One seeded generator serves all the calls below, so a run can be repeated. Adding or moving a
  // call may change the shuffles after it.
  std::mt19937 random(7);
  // Each question after the first breaks one rule: two options that differ only in case, an index
  // outside 0 to 3, three options instead of four, and a blank question.
  Json mcq = {{"questions",
               {{{"question", "Kept"}, {"options", {"Alpha", "Beta", "Gamma", "Delta"}}, {"correct_index", 1}, {"explanation", "e"}, {"hint", " "}},
                {{"question", "Repeats"}, {"options", {"One", "one", "Two", "Three"}}, {"correct_index", 0}, {"explanation", ""}, {"hint", ""}},
                {{"question", "Index four"}, {"options", {"A", "B", "C", "D"}}, {"correct_index", 4}, {"explanation", ""}, {"hint", ""}},
                {{"question", "Three options"}, {"options", {"A", "B", "C"}}, {"correct_index", 0}, {"explanation", ""}, {"hint", ""}},
                {{"question", " "}, {"options", {"A", "B", "C", "D"}}, {"correct_index", 0}, {"explanation", ""}, {"hint", ""}}}}};
  auto content = validateActivity("mcq", mcq, random);
  ASSERT_TRUE(content);
  ASSERT_EQ((*content)["questions"].size(), 1u);
  const Json& q = (*content)["questions"][0];
  // The options may be shuffled, so the check looks up the text at the stored position and does
  // not expect position 1.
  EXPECT_EQ(q["options"][q["correct"].get<int>()], "Beta");  // the right answer follows its option
  // A blank hint is left out altogether, so that localHint can make one up.
  EXPECT_FALSE(q.contains("hint"));

  // With no usable question left there is no activity at all, rather than an empty one.
  Json allBad = {{"questions", {mcq["questions"][1], mcq["questions"][2]}}};
  EXPECT_EQ(validateActivity("mcq", allBad, random), std::nullopt);

  // Terms and meanings must each be unique, whatever their case. "cue" repeats a term and
  // "TRIGGER" repeats a meaning, so only the pairs for "Cue" and "Routine" stay.
  Json matching = {{"pairs", {{{"term", "Cue"}, {"meaning", "trigger"}}, {{"term", "cue"}, {"meaning", "other"}},
                              {{"term", "Reward"}, {"meaning", "TRIGGER"}}, {{"term", "Routine"}, {"meaning", "the act"}}}}};
  auto m = validateActivity("matching", matching, random);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["pairs"].size(), 2u);
  // "shown" must match the pairs that were kept, not those that came in.
  EXPECT_EQ((*m)["shown"].size(), 2u);

  // Once the repeated "a" and the blank step are dropped, two steps remain, which is too few. The
  // next call keeps three and passes.
  EXPECT_EQ(validateActivity("order", {{"instruction", ""}, {"steps", {"a", "b", "a", " "}}}, random), std::nullopt);
  auto o = validateActivity("order", {{"instruction", ""}, {"steps", {"a", "b", "c", "a"}}}, random);
  ASSERT_TRUE(o);
  // An empty instruction is replaced by a default sentence.
  EXPECT_EQ((*o)["instruction"], "Put these in the right order.");
  EXPECT_EQ((*o)["steps"], Json({"a", "b", "c"}));
  // "shown" holds positions in "steps". It must differ from 0, 1, 2, or the reader would be given
  // the solved order.
  EXPECT_NE((*o)["shown"], Json({0, 1, 2}));

  // The first sentence has no "___" to fill in and is dropped. In the second, the empty
  // alternative goes and "y" stays.
  auto fill = validateActivity("fillblank", {{"items", {{{"sentence", "No blank"}, {"answer", "x"}, {"alternatives", {}}, {"hint", ""}, {"explanation", ""}},
                                                       {{"sentence", "A ___."}, {"answer", "x"}, {"alternatives", {"", "y"}}, {"hint", ""}, {"explanation", ""}}}}},
                               random);
  ASSERT_TRUE(fill);
  EXPECT_EQ((*fill)["items"].size(), 1u);
  EXPECT_EQ((*fill)["items"][0]["alternatives"], Json({"y"}));

  auto explain = validateActivity("explain", {{"prompt", "Why?"}, {"core_point", "Because."}, {"bonus_points", {"One", ""}}}, random);
  ASSERT_TRUE(explain);
  // The core point must come first, since scoring and the check request treat the first key point
  // as the core and the rest as bonus points.
  EXPECT_EQ((*explain)["keyPoints"], Json({"Because.", "One"}));
  // Kinds differ in what they accept when empty: takeaways without points and a mnemonic without a
  // hook or explanation are refused, but a vocabulary list without words is a valid result.
  EXPECT_EQ(validateActivity("takeaways", {{"points", Json::array()}}, random), std::nullopt);
  EXPECT_EQ(validateActivity("mnemonic", {{"idea", "i"}, {"hook", ""}, {"explanation", ""}}, random), std::nullopt);
  EXPECT_EQ((*validateActivity("vocab", {{"words", Json::array()}}, random))["words"], Json::array());
}

TEST(RetainExplanation, Scores) {
  // The first text is the core point and the others are bonus points, which the answer refers to
  // by number from 1. In the first list 1 means "b1" and 2 means "b2".
  std::vector<std::string> two = {"core", "b1", "b2"}, none = {"core"};
  struct Case {
    std::vector<std::string> points;
    Json answer;
    int score;
    bool passed;
  };
  // A full core is worth 100 when there are no bonus points. With two of them, covering only one
  // gives 85. In the fifth row 2 is listed twice but counts once, and 7 and 0 match no bonus
  // point. In the last row 1.4 is read as 1, so both are covered. A score of 60 passes and 50 does
  // not.
  const Case cases[] = {
      {two, {{"core", "partly"}, {"bonus_covered", {1}}, {"mistakes", {"m"}}}, 50, false},
      {none, {{"core", "no"}, {"bonus_covered", Json::array()}, {"mistakes", {"m1", "m2"}}}, 5, false},
      {none, {{"core", "yes"}, {"bonus_covered", Json::array()}, {"mistakes", Json::array()}}, 100, true},
      {none, {{"core", "partly"}, {"bonus_covered", Json::array()}, {"mistakes", Json::array()}}, 60, true},
      {two, {{"core", "yes"}, {"bonus_covered", {2, 2, 7, 0}}, {"mistakes", Json::array()}}, 85, true},  // duplicates once, out of range dropped
      {two, {{"core", "no"}, {"bonus_covered", {1, 2}}, {"mistakes", Json::array()}}, 30, false},
      {two, {{"core", "yes"}, {"bonus_covered", {1.4, 2}}, {"mistakes", Json::array()}}, 100, true},
  };
  for (const auto& c : cases) {
    auto check = scoreExplanation(c.points, c.answer);
    EXPECT_EQ(check.score, c.score) << c.answer;
    EXPECT_EQ(check.passed, c.passed) << c.answer;
  }
  // Checks how the result is sorted into lists. A partly given core and the mistakes go to
  // "missed", while a bonus point left out goes to "extra", so it is not presented as an error.
  // The feedback is trimmed.
  auto check = scoreExplanation(two, {{"core", "partly"}, {"bonus_covered", {2}}, {"mistakes", {"cats bark"}}, {"feedback", " Good. "}});
  EXPECT_EQ(check.covered, (std::vector<std::string>{"b2"}));
  EXPECT_EQ(check.missed, (std::vector<std::string>{"core (only partly there)", "Not quite right: cats bark"}));
  EXPECT_EQ(check.extra, (std::vector<std::string>{"b1"}));
  EXPECT_EQ(check.feedback, "Good.");
}

TEST(RetainModel, WhenToAskAndWhatToSend) {
  // The default configuration asks after every page, so "every" needs no changes.
  RetainConfig every, n3, chapter;
  n3.when = "every-n";
  n3.everyN = 3;
  chapter.when = "chapter-end";
  // With no pages waiting there is nothing to ask about, even at the end of a chapter.
  EXPECT_FALSE(shouldAsk(every, 0, true, true));
  EXPECT_TRUE(shouldAsk(every, 1, false, true));
  // In "every-n" mode only the page count matters: two pages are not enough, although a chapter
  // ends here.
  EXPECT_FALSE(shouldAsk(n3, 2, true, true));
  EXPECT_TRUE(shouldAsk(n3, 3, false, true));
  EXPECT_FALSE(shouldAsk(chapter, 12, false, true));
  EXPECT_TRUE(shouldAsk(chapter, 1, true, true));
  EXPECT_FALSE(shouldAsk(chapter, 9, false, false));
  EXPECT_TRUE(shouldAsk(chapter, 10, false, false));  // no table of contents: every 10 pages

  std::vector<PendingPage> pages;
  // Entry i covers pages 2i-1 and 2i, so 14 entries reach page 28. The label spans all of them,
  // but the passage takes only the last 12 and so begins with "text 3".
  for (int i = 1; i <= 14; ++i) pages.push_back({i * 2 - 1, i * 2, "text " + std::to_string(i)});
  EXPECT_EQ(sessionLabel({{5, 5, "x"}}), "Page 5");
  EXPECT_EQ(sessionLabel({{5, 6, "x"}}), "Pages 5-6");
  EXPECT_EQ(sessionLabel(pages), "Pages 1-28");
  std::string passage = sessionPassage(pages, "mcq");
  EXPECT_EQ(passage.substr(0, 8), "text 3\n\n");  // only the last 12 pages
  EXPECT_EQ(passage.substr(passage.size() - 7), "text 14");

  std::string para = "";
  // Makes one paragraph of exactly 200 words, so the word limits can be followed by counting.
  for (int i = 0; i < 200; ++i) para += "w ";
  std::string text = "first\n\n" + para + "\n\n" + para + "\n\n" + "last words";
  // From the end: "last words" (2), one 200-word paragraph (202 ≤ 450), the next would make 402 but 202 < 250 → taken,
  // then "first" would keep it within 450 but 402 is not below 250.
  std::string trimmed = trimPassageForExplanation(text);
  EXPECT_EQ(trimmed.substr(0, 2), "w ");
  EXPECT_EQ(trimmed.substr(trimmed.size() - 10), "last words");
  // These 600 words contain no blank line, so they form one paragraph that is over the limit on
  // its own.
  EXPECT_EQ(trimPassageForExplanation(para + para + para), para + para + para);  // one paragraph is always kept

  RetainConfig rotate;
  rotate.kinds = {"mcq", "order", "vocab"};
  // Plain rotation takes the position modulo the number of kinds: 4 modulo 3 is 1, which is
  // "order".
  EXPECT_EQ(pickKind(rotate, 4, [] { return 0.0; }), "order");
  RetainConfig favourites = rotate;
  favourites.mix = "favourites";
  favourites.favourites = {"vocab"};
  EXPECT_EQ(pickKind(favourites, 0, [] { return 0.0; }), "mcq");
  // A draw of 0.41 times the total weight of 5 gives 2.05. That is past the first two kinds, which
  // weigh 1 each, and falls in the share of "vocab".
  EXPECT_EQ(pickKind(favourites, 0, [] { return 0.41; }), "vocab");  // weights 1, 1, 3 of 5

  struct Items {
    const char* kind;
    int count, items;
  };
  // The configured count is not used as it stands for every kind. Matching turns 1 into 3 and
  // explain turns 5 into 1, while multiple choice and fill-in keep the number given.
  for (auto [kind, count, items] : {Items{"matching", 1, 3}, Items{"order", 5, 6}, Items{"flashcards", 5, 6}, Items{"vocab", 2, 3},
                                    Items{"takeaways", 5, 3}, Items{"explain", 5, 1}, Items{"mcq", 4, 4}, Items{"fillblank", 1, 1}})
    EXPECT_EQ(itemsFor(kind, count), items) << kind;
}

TEST(RetainModel, RequestTexts) {
  // Runs through every kind and variant, so a newly added one must meet these shared rules as
  // well.
  for (const auto& k : retainKinds())
    for (const auto& variant : kindVariants(k.id)) {
      ActivityRequest r = activityRequest("Habits", "The passage.", k.id, 2, "hard", variant);
      // The title and passage travel in the user text, and the user text is the same for every
      // kind. The instructions belong in the system text.
      EXPECT_EQ(r.user, "Book: Habits\n\n<passage>\nThe passage.\n</passage>");
      EXPECT_EQ(r.effort, "low");
      EXPECT_TRUE(r.system.ends_with(kAiGuardEnding)) << k.id;
      // The two explanation kinds leave out the general paragraph on difficulty.
      bool explanation = std::string(k.id) == "explain" || std::string(k.id) == "teachback";
      EXPECT_EQ(r.system.find("Hard: check deep understanding") != std::string::npos, !explanation) << k.id;
      EXPECT_TRUE(schemaIssues(r.schema, Json::object()).size() > 0) << k.id;  // every field is required
    }
  ActivityRequest mcq = activityRequest("T", "P", "mcq", 4, "easy", "mcq");
  // These searches include the text around each join, so a lost blank line or an unfilled number
  // between two pieces makes them fail.
  EXPECT_NE(mcq.system.find("\n\nWrite 4 multiple-choice questions."), std::string::npos);
  EXPECT_NE(mcq.system.find("(correct_index 0-3). Wrong options"), std::string::npos);
  EXPECT_NE(mcq.system.find("away.\n\nEasy: check the main points"), std::string::npos);
  EXPECT_EQ(mcq.schema["properties"]["questions"]["items"]["$ref"], "#/$defs/question");

  // The line about bonus points varies with the request: up to three for this hard free recall, an
  // empty list for the summary, and one for the medium explanation.
  ActivityRequest recall = activityRequest("T", "P", "teachback", 3, "hard", "freerecall");
  EXPECT_NE(recall.system.find("bonus_points: up to 3 points that would make"), std::string::npos);
  ActivityRequest summary = activityRequest("T", "P", "explain", 3, "medium", "summary");
  EXPECT_NE(summary.system.find("bonus_points: an empty list.\n\nIf the passage"), std::string::npos);
  ActivityRequest explain = activityRequest("T", "P", "explain", 3, "medium", "explain");
  EXPECT_NE(explain.system.find("bonus_points: one point that would"), std::string::npos);

  // The first point goes into its own tag and the rest are numbered from 1. The numbers must match
  // those that scoreExplanation reads from "bonus_covered".
  ActivityRequest check = checkRequest("P", "Why?", {"core", "b1", "b2"}, "Because.");
  EXPECT_EQ(check.user,
            "<passage>\nP\n</passage>\n\n<prompt>Why?</prompt>\n<core_idea>core</core_idea>\n<bonus_points>\n1. b1\n2. b2\n"
            "</bonus_points>\n\n<answer>\nBecause.\n</answer>");
  EXPECT_EQ(check.effort, "medium");
  // With only a core point the tag stays and says "(none)", so the layout of the request does not
  // change.
  EXPECT_NE(checkRequest("P", "Why?", {"core"}, "x").user.find("<bonus_points>\n(none)\n</bonus_points>"), std::string::npos);
  // Unlike the check request, the hint request lists all points together without numbers. The
  // sentence about earlier hints appears in the system text only when there are some.
  ActivityRequest hint = hintRequest("P", "Why?", {"core", "b1"}, "x", {"h1"});
  EXPECT_EQ(hint.user,
            "<passage>\nP\n</passage>\n\n<prompt>Why?</prompt>\n<key_points>\n- core\n- b1\n</key_points>\n\n<answer>\nx\n"
            "</answer>\n\n<earlier_hints>\n- h1\n</earlier_hints>");
  EXPECT_NE(hint.system.find("recall. They already had the hints listed below;"), std::string::npos);
  EXPECT_EQ(hintRequest("P", "Why?", {"core"}, "x", {}).system.find("They already had"), std::string::npos);
  EXPECT_TRUE(modelAnswerRequest("P", "Why?", {"core"}).system.ends_with(kAiGuardEnding));
}

TEST(RetainConfigs, ReadingStoredSettings) {
  // Plays the part of the fallback. It sets "kinds" and "count" but not "everyN", so the 3
  // expected below is the default passed through it.
  RetainConfig shared;
  shared.kinds = {"vocab"};
  shared.count = 5;
  struct Case {
    const char* stored;
    std::vector<std::string> kinds;
    int everyN, count;
    std::string when;
  };
  // Unreadable text gives the fallback whole; otherwise each field is judged alone. Unknown and
  // repeated kinds are dropped, 50 is lowered to 20 and 0 is raised to 1. The values 2.5 and "3"
  // are refused, but 4.0 counts as the whole number 4. An unknown "when" falls back as well.
  const Case cases[] = {
      {"{not json", {"vocab"}, 3, 5, "every-page"},
      {R"({"kinds":["order","nope","order","mcq"],"everyN":50,"count":0})", {"order", "mcq"}, 20, 1, "every-page"},
      {R"({"kinds":["nope"],"everyN":2.5,"count":"3","when":"chapter-end"})", {"vocab"}, 3, 5, "chapter-end"},
      {R"({"kinds":[],"everyN":4.0,"when":"sometimes"})", {"vocab"}, 4, 5, "every-page"},
  };
  for (const auto& c : cases) {
    RetainConfig r = parseRetainConfigText(c.stored, shared);
    EXPECT_EQ(r.kinds, c.kinds) << c.stored;
    EXPECT_EQ(r.everyN, c.everyN) << c.stored;
    EXPECT_EQ(r.count, c.count) << c.stored;
    EXPECT_EQ(r.when, c.when) << c.stored;
  }
  auto presets = builtInPresets();
  ASSERT_EQ(presets.size(), 5u);
  // Presets are checked by position, so changing the order of the built-in list breaks these
  // lines.
  EXPECT_EQ(presets[1].config.strictness, "must-pass");
  EXPECT_EQ(presets[2].config.mix, "favourites");
}

// GoogleTest builds a new fixture for each test, so no settings carry over. The members depend on
// each other in the order declared: the service needs the folder, the store needs the service, and
// "db" refers into the store. They are destroyed in reverse, so the order must stay.
class RetainStoreTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
  const std::string now = "2026-03-12T12:00:00.000Z";
};

TEST_F(RetainStoreTest, TheBooksOwnSettingsFallBackToTheShared) {
  store::putSetting(db, "retain_config", R"({"kinds":["order"],"count":4})", now);
  // The book stores a difficulty only. Its "kinds" must therefore come from the shared settings,
  // which proves the two are merged and not simply swapped.
  store::putSetting(db, "retain_config:b", R"({"difficulty":"hard"})", now);
  RetainConfigs c = loadRetainConfigs(db, "b");
  ASSERT_TRUE(c.own);
  EXPECT_EQ(c.inForce().kinds, (std::vector<std::string>{"order"}));
  EXPECT_EQ(c.inForce().difficulty, "hard");
  saveBookConfig(db, "b", std::nullopt, now);
  // Removing the book's settings leaves an empty text in place of deleting the key, and loading
  // must treat that as none.
  EXPECT_EQ(store::getSetting(db, "retain_config:b"), "");
  EXPECT_FALSE(loadRetainConfigs(db, "b").own);
  // Nothing has been stored under the switch yet, and a missing value means off.
  EXPECT_FALSE(retainIsOn(db));
  setRetainOn(db, true, now);
  EXPECT_TRUE(retainIsOn(db));
}

TEST_F(RetainStoreTest, NotesAndQuizTime) {
  // Without earlier notes the text is stored alone, with no blank line before it. The second call
  // then joins on to the result of the first.
  EXPECT_EQ(appendBookNote(db, "b", "🌱 Page 3 — Try it", now), "🌱 Page 3 — Try it");
  EXPECT_EQ(appendBookNote(db, "b", "second", now), "🌱 Page 3 — Try it\n\nsecond");
  // The trailing blanks and line breaks are removed before joining, so exactly one blank line
  // separates old from new. Notes made only of blanks count as empty.
  store::putSetting(db, "book_note:c", "old  \n\n \n", now);
  EXPECT_EQ(appendBookNote(db, "c", "new", now), "old\n\nnew");
  store::putSetting(db, "book_note:d", "   ", now);
  EXPECT_EQ(appendBookNote(db, "d", "new", now), "new");

  EXPECT_FALSE(recordQuizTime(db, "dev", "2026-03-12", 2.9, now));
  // A quiz of 2.9 seconds is under the limit of 3 and must leave no entry at all, not one with
  // zero time.
  EXPECT_FALSE(store::getSetting(db, "retain_time:dev"));
  EXPECT_TRUE(recordQuizTime(db, "dev", "2026-03-12", 42, now));
  // The count of 1 also shows that the refused quiz was not counted.
  EXPECT_EQ(store::getJsonSetting(db, "retain_time:dev"), Json::parse(R"({"byDay":{"2026-03-12":42},"quizzes":1})"));
}

}  // namespace
}  // namespace tomelin::study
