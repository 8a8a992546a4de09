#include "core/library/genres/genres.h"

#include <gtest/gtest.h>

#include "core/library/genres/pattern.h"

namespace tomelin::library {
namespace {

// A text of `words` words: the given phrase repeated every `every` words, filler otherwise.
std::string textWith(int words, const std::string& phrase, int every) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    out += (every > 0 && i % every == 0) ? phrase : "plain";
    out += ' ';
  }
  return out;
}

TEST(Pattern, FollowsEcmaScriptWordRulesOverLowerCasedText) {
  // \b and \w are ASCII: an accented letter is not a word character, as in ECMAScript without "u".
  EXPECT_TRUE(Pattern(R"(\bzen\b)").matches("zené"));
  EXPECT_FALSE(Pattern(R"(\bzen\b)").matches("zenith"));
  EXPECT_EQ(Pattern(R"(\b(stoic\w*)\b)").count("stoicism and stoics, stoicé"), 3);
  EXPECT_EQ(Pattern("aa").count("aaaaa"), 2) << "matches are counted without overlapping";
  EXPECT_EQ(Pattern("x*").count("ab"), 3) << "empty matches still move the scan on";
  EXPECT_FALSE(Pattern("a").matches("\xff\xfe a")) << "broken UTF-8 matches nothing";
  EXPECT_THROW(Pattern("(unclosed"), std::invalid_argument);

  EXPECT_EQ(lowerCase("ÉCOLE Über SMOKING"), "école über smoking");
  EXPECT_EQ(lowerCase("İ"), "i\xcc\x87") << "full Unicode lower-casing, as String.prototype.toLowerCase";
  EXPECT_EQ(countWords("  one\ttwo\u00a0three\n\nfour  "), 4);
  EXPECT_EQ(trimSpace("\u00a0 name \u3000"), "name");
}

struct SubjectCase {
  std::vector<std::string> subjects;
  std::string title;
  std::string genre;
  std::string step;
};

TEST(ClassifyBook, SubjectAndTitleCases) {
  const SubjectCase cases[] = {
      // Habits (rule 3) comes before self-help (rule 17).
      {{"Habit formation", "Self-help techniques"}, "", "Habits & Productivity", "subjects"},
      // "business" does not count when self-help words are there: rule 17 takes it.
      {{"Business", "Success"}, "", "Personal Development & Self-Improvement", "subjects"},
      {{"Business", "Management"}, "", "Career & Work Life", "subjects"},
      {{"Fiction", "Love stories"}, "", "Romance", "subjects"},
      // Not fiction subjects, so "fantasy" says nothing; "psychology" reaches rule 17.
      {{"Fantasy (Psychology)"}, "", "Personal Development & Self-Improvement", "subjects"},
      {{"Sci-fi"}, "", "Science Fiction", "subjects"},
      {{"Nonfiction", "Detective work"}, "", "Uncategorized", "none"},
      {{"Fiction", "Detective and mystery stories"}, "", "Mystery & Thriller", "subjects"},
      {{"Men's health", "Self-help"}, "", "Gender-Specific Self-Help", "subjects"},
      {{"Men", "Cooking"}, "", "Cooking & Recipes", "subjects"},
      {{"World War, 1939-1945", "Historical"}, "", "History", "subjects"},
      {{}, "The Psychology of Money", "Financial Advice", "title"},
      // A Resilience book whose subjects mention smoking moves to the sub-genre.
      {{"Smoking cessation"}, "", "Addiction & Quitting", "subjects"},
      {{"Grief", "Adversity"}, "", "Grief & Loss", "subjects"},
      {{"Sleep", "Health"}, "", "Sleep", "subjects"},
      {{}, "Nothing to see here", "Uncategorized", "none"},
  };
  for (const auto& c : cases) {
    BookFacts facts{c.title, "", c.subjects, "", ""};
    Classification result = classifyBook(facts, {});
    EXPECT_EQ(result.genre, c.genre) << c.title << " " << (c.subjects.empty() ? "" : c.subjects[0]);
    EXPECT_EQ(result.step, c.step) << c.title << " " << (c.subjects.empty() ? "" : c.subjects[0]);
  }
}

TEST(ClassifyBook, ReaderShelfWinsBeforeAnyOtherRule) {
  ClassifyOptions options;
  options.shelfNames = {"Art", "Stoic Classics"};
  BookFacts facts{"Stoic classics for beginners", "", {"Philosophy", "Self-help"}, "", ""};
  Classification result = classifyBook(facts, options);
  EXPECT_EQ(result.genre, "Stoic Classics");
  EXPECT_EQ(result.step, "reader's shelf");
  // Whole words only: "Art" is not found in "Smart", and punctuation counts as a gap.
  EXPECT_FALSE(shelfMatch("Smart money", {"Art"}));
  EXPECT_EQ(shelfMatch("Love-&-War | Poems", {"love & war"}), "love & war");
  EXPECT_FALSE(shelfMatch("a  b", {"!!!"})) << "a name of punctuation names nothing";
}

TEST(ClassifyBook, TextNeedsThreeHundredWordsAndAClearLead) {
  std::string money = textWith(400, "money", 20);  // 20 matches in 400 words: 50 per thousand
  EXPECT_EQ(textGenre("", "", money, TextPass::Strict), "Financial Advice");
  EXPECT_FALSE(textGenre("", "", textWith(299, "money", 20), TextPass::Relaxed)) << "below 300 words";
  // The title weighs 5 per match and counts in the score.
  std::string faint = textWith(1000, "money", 500);  // score 2
  EXPECT_FALSE(textGenre("", "", faint, TextPass::Strict));
  EXPECT_EQ(textGenre("", "", faint, TextPass::Relaxed), "Financial Advice");
  EXPECT_EQ(textGenre("Money", "", textWith(1000, "plain", 0), TextPass::Strict), "Financial Advice");
  // Two genres close together: neither leads by 1.5 in the strict pass, 1.2 is enough in the relaxed one.
  std::string mixed = textWith(1000, "money", 100) + textWith(1000, "sleep", 150);
  EXPECT_FALSE(textGenre("", "", mixed, TextPass::Strict));
  EXPECT_EQ(textGenre("", "", mixed, TextPass::Relaxed), "Financial Advice");
  // The description counts with the sample.
  EXPECT_EQ(textGenre("", textWith(150, "meditation", 10), textWith(200, "plain", 0), TextPass::Strict),
            "Mindfulness & Inner Peace");
}

TEST(ClassifyBook, SubGenreFromTextAlone) {
  // Health from the subjects; without sub-genre subjects the text decides, when it leads clearly.
  std::string sleepy = textWith(600, "sleep", 30);
  EXPECT_EQ(subGenreFor("Health & Wellness", {"Health"}, "", "", sleepy), "Sleep");
  std::string both = textWith(600, "sleep", 30) + textWith(600, "diet", 30);
  EXPECT_FALSE(subGenreFor("Health & Wellness", {"Health"}, "", "", both));
  // With two subject matches the text picks between them.
  EXPECT_EQ(subGenreFor("Health & Wellness", {"Sleep", "Diets"}, "", "", textWith(600, "diet", 20)),
            "Nutrition & Diet");
  EXPECT_EQ(subGenreFor("Health & Wellness", {"Sleep", "Diets"}, "", "", ""), "Nutrition & Diet")
      << "short text: the first subject match in list order";
  EXPECT_FALSE(subGenreFor("Gender-Specific Self-Help", {"Sleep"}, "", "", sleepy)) << "no sub-genres";
}

TEST(ClassifyBook, AuthorMajority) {
  std::vector<std::string> money{"Personal finance"};
  std::vector<std::string> health{"Health"};
  std::vector<std::string> nothing{"Stories"};
  EXPECT_EQ(authorGenre({money, health, money}), "Financial Advice");
  EXPECT_FALSE(authorGenre({money, health}));
  EXPECT_FALSE(authorGenre({money}));
  EXPECT_EQ(authorGenre({money, money, health, nothing, nothing}), "Financial Advice")
      << "books without a genre are not counted";
  EXPECT_FALSE(authorGenre({money, money, health, health}));
}

TEST(ClassifyBook, LookupsRunOnlyAfterTheLocalStepsAndInOrder) {
  std::vector<std::string> calls;
  ClassifyOptions options;
  std::optional<std::vector<std::string>> bookAnswer;
  std::optional<std::vector<std::vector<std::string>>> authorAnswer;
  options.lookups.bookSubjects = [&](const std::string& title, const std::string&) {
    calls.push_back("book:" + title);
    return bookAnswer;
  };
  options.lookups.authorBooks = [&](const std::string& author) {
    calls.push_back("author:" + author);
    return authorAnswer;
  };

  // A title rule answers: nothing is asked.
  EXPECT_EQ(classifyBook({"Money Matters", "A", {}, "", ""}, options).genre, "Financial Advice");
  EXPECT_TRUE(calls.empty());

  // Nothing local: the book first, then the author; nothing found either way.
  EXPECT_EQ(classifyBook({"Untitled", "A", {}, "", ""}, options).genre, "Uncategorized");
  EXPECT_EQ(calls, (std::vector<std::string>{"book:Untitled", "author:A"}));

  // The book's subjects answer, and feed the sub-genre.
  calls.clear();
  bookAnswer = std::vector<std::string>{"Health", "Insomnia"};
  Classification found = classifyBook({"Untitled", "A", {}, "", ""}, options);
  EXPECT_EQ(found.genre, "Sleep");
  EXPECT_EQ(found.baseGenre, "Health & Wellness");
  EXPECT_EQ(found.step, "book lookup");
  EXPECT_EQ(calls.size(), 1u);

  // The author's books answer by majority.
  calls.clear();
  bookAnswer.reset();
  authorAnswer = std::vector<std::vector<std::string>>{{"Investing"}, {"Stocks", "Investments"}, {"Poetry"}};
  Classification byAuthor = classifyBook({"Untitled", "A", {}, "", ""}, options);
  EXPECT_EQ(byAuthor.genre, "Investing");
  EXPECT_EQ(byAuthor.step, "author lookup");

  // A blank title or author skips that lookup.
  calls.clear();
  classifyBook({" ", "", {}, "", ""}, options);
  EXPECT_TRUE(calls.empty());
}

TEST(ClassifyBook, RelaxedTextComesAfterTheLookups) {
  std::string faint = textWith(1000, "money", 500);
  std::vector<std::string> calls;
  ClassifyOptions options;
  options.lookups.bookSubjects = [&](const std::string&, const std::string&) {
    calls.push_back("book");
    return std::optional<std::vector<std::string>>{};
  };
  Classification c = classifyBook({"Untitled", "", {}, "", faint}, options);
  EXPECT_EQ(c.genre, "Financial Advice");
  EXPECT_EQ(c.step, "relaxed text");
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace tomelin::library
