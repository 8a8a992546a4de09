/*
 * Checks the title and author rules through their three public functions, with tables of inputs
 * and expected results. The first two tests pin the pieces, which are judging a title and
 * splitting a file name. The last runs cleanMetadata as a whole, where a rejected title makes the
 * file name supply both title and author.
 */
#include "core/library/formats/book_titles.h"

#include <gtest/gtest.h>

namespace tomelin::library {
namespace {

TEST(PlaceholderTitle, RecognisesGeneratedTitles) {
  for (const char* title : {"", "   ", "Microsoft Word - draft3.docx", "report.PDF", "untitled", "Document 12", "DOCUMENT",
                            "Book 3", "book7", "Cover", "eBook", "New Document", "Ab", "12 34", "a.b"})
    EXPECT_TRUE(isPlaceholderTitle(title)) << title;
  // Near misses of the generated patterns: a longer word that starts with "Book", words after
  // "Document", and a number that ends a real title. Letters outside ASCII count as letters, so
  // "Книга" is a title.
  for (const char* title : {"The Hobbit", "Booker Prize Winners", "Документ", "Microsoft Wordsmith", "Document of Truth",
                            "Книга", "東京物語", "My Book 2"})
    EXPECT_FALSE(isPlaceholderTitle(title)) << title;
}

TEST(TitleFromFileName, SplitsAnAuthorOnlyWhenItLooksLikeOne) {
  struct Case {
    const char* fileName;
    const char* knownAuthor;
    const char* title;
    const char* author;
  };
  // With several " - " the last one splits, and a hyphen without spaces does not. A known author
  // is returned in its own spelling, so "Herbert, Frank" matches "Frank Herbert" yet stays as
  // given.
  const Case cases[] = {
      {"The_Long_Road - Ann Lee.txt", "", "The Long Road", "Ann Lee"},
      {"Deep Water - Kim Park.epub", "", "Deep Water", "Kim Park"},
      {"report - final.pdf", "", "report - final", ""},
      {"Dune - Frank Herbert.epub", "Herbert, Frank", "Dune", "Herbert, Frank"},
      {"Dune - Collector's Edition.epub", "Frank Herbert", "Dune - Collector's Edition", "Frank Herbert"},
      {"A - B - Mary O'Neil-Smith.mobi", "", "A - B", "Mary O'Neil-Smith"},
      {"- Ann Lee.txt", "", "- Ann Lee", ""},
      {"Five Words - One Two Three Four Five.txt", "", "Five Words - One Two Three Four Five", ""},
      {"___.epub", "", "Untitled", ""},
      {"no_extension", "", "no extension", ""},
  };
  for (const auto& c : cases) {
    auto got = titleFromFileName(c.fileName, c.knownAuthor);
    EXPECT_EQ(got.title, c.title) << c.fileName;
    EXPECT_EQ(got.author, c.author) << c.fileName;
  }
}

TEST(CleanMetadata, FallsBackToTheFileNameForPlaceholders) {
  auto clean = cleanMetadata({{"Microsoft Word - draft3.docx"}, {}, {}, {}}, "Deep Water - Kim Park.epub");
  EXPECT_EQ(clean.title, "Deep Water");
  EXPECT_EQ(clean.author, "Kim Park");

  // Blank entries are skipped in each list, authors are joined with ", " and description parts
  // with a space.
  clean = cleanMetadata({{"  ", " Real Title "}, {" Ann ", "", "Bob"}, {" sf ", ""}, {"<p>One&nbsp;two</p>", "A &amp; B"}},
                        "x.epub");
  EXPECT_EQ(clean.title, "Real Title");
  EXPECT_EQ(clean.author, "Ann, Bob");
  EXPECT_EQ(clean.subjects, std::vector<std::string>{"sf"});
  EXPECT_EQ(clean.description, "One two A & B");

  // A title equal to the file name is no title of its own.
  clean = cleanMetadata({{"Notes - Ann Lee.pdf"}, {}, {}, {}}, "Notes - Ann Lee.pdf");
  EXPECT_EQ(clean.title, "Notes");
  EXPECT_EQ(clean.author, "Ann Lee");
}

}  // namespace
}  // namespace tomelin::library
