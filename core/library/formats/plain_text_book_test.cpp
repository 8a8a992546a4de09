/*
 * Tests the TXT reader by opening texts and comparing the HTML, titles and contents entries it
 * gives. Short inputs are compared exactly, through bodyOf where the head does not matter; the
 * long book is checked by its rules instead, as its cuts depend on character counts.
 */
#include "core/library/formats/plain_text_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/library/formats/book_text.h"
#include "core/library/formats/testing/book_fixtures.h"

namespace tomelin::library {
namespace {

std::string bodyOf(const PlainTextSection& section) {
  auto start = section.html.find("<body>") + 6;
  return section.html.substr(start, section.html.find("</body>") - start);
}

TEST(PlainTextBook, WritesTheExactChapterDocument) {
  auto book = openPlainTextBook("Title: Tom & <Jerry>\nAuthor: Ann\n\nCHAPTER ONE\n\nIt was 1 < 2 & 3 > 2.", "x.txt");
  EXPECT_EQ(book.title, "Tom & <Jerry>");
  EXPECT_EQ(book.author, "Ann");
  ASSERT_EQ(book.sections.size(), 1u);
  // The title and author lines stay in the body as ordinary paragraphs besides naming the book.
  const std::string expected =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tom &amp; &lt;Jerry&gt;</title><style>p{margin:0 0 .9em;"
      "text-indent:0}h2{margin:1.6em 0 .8em;text-align:center;font-weight:600;font-size:1.25em}</style></head><body>"
      "<p>Title: Tom &amp; &lt;Jerry&gt;</p><p>Author: Ann</p><h2 id=\"h0\">CHAPTER ONE</h2><p>It was 1 &lt; 2 &amp; 3 &gt; 2.</p>"
      "</body></html>";
  EXPECT_EQ(book.sections[0].html, expected);
  EXPECT_EQ(book.sections[0].id, "txt-0");
  EXPECT_EQ(book.sections[0].size, textLength(expected));
  ASSERT_EQ(book.toc.size(), 1u);
  EXPECT_EQ(book.toc[0].label, "CHAPTER ONE");
  EXPECT_EQ(book.toc[0].href, "txt:0#h0");
}

TEST(PlainTextBook, ParagraphsByBlockOrByLine) {
  // 2 blocks hold 4 lines, just the two per block that joining needs; the CRLF must not count as a
  // blank line.
  auto blocks = openPlainTextBook("one line\nand more\n\nsecond   para\r\ngoes on\r\n", "a.txt");
  EXPECT_EQ(bodyOf(blocks.sections[0]), "<p>one line and more</p><p>second para goes on</p>");
  // 3 blocks of 3 lines fall short of that average, so each line stands alone.
  auto spaced = openPlainTextBook("first line\n\nsecond line\n\nthird line\n", "a.txt");
  EXPECT_EQ(bodyOf(spaced.sections[0]), "<p>first line</p><p>second line</p><p>third line</p>");
  // Bare CRs end lines too, and one block alone is not joined.
  auto dense = openPlainTextBook("first\rsecond\rthird", "a.txt");
  EXPECT_EQ(bodyOf(dense.sections[0]), "<p>first</p><p>second</p><p>third</p>");
}

TEST(PlainTextBook, ThreeHeadingsInARowAreAContentsList) {
  auto three = openPlainTextBook("Chapter 1\nChapter 2\nChapter 3\nSome text here.", "a.txt");
  EXPECT_EQ(bodyOf(three.sections[0]), "<p>Chapter 1</p><p>Chapter 2</p><p>Chapter 3</p><p>Some text here.</p>");
  EXPECT_TRUE(three.toc.empty());
  // Two in a row stay below the run of three and keep their place in the contents.
  auto two = openPlainTextBook("Chapter 1\nChapter 2\nSome text here.", "a.txt");
  EXPECT_EQ(bodyOf(two.sections[0]), "<h2 id=\"h0\">Chapter 1</h2><h2 id=\"h1\">Chapter 2</h2><p>Some text here.</p>");
}

TEST(PlainTextBook, HeadingRules) {
  // "IV." and "xii:" pass as Roman numerals, "12." as digits, "part two" by its first word and
  // "ÉTÉ EN FRANCE" by its capitals.
  for (const char* heading : {"Chapter 12", "PROLOGUE", "part two", "IV.", "xii:", "12.", "Chapter VII", "THE END OF ALL",
                              "Contents", "ÉTÉ EN FRANCE"})
    EXPECT_TRUE(looksLikeHeading(heading)) << heading;
  // std::string items: a pointer into a temporary string here would outlive the string.
  for (const std::string& text : std::vector<std::string>{"7", "I", "Chapters of life are long and winding, said nobody.", "WHAT?",
                                                          "HE SAID, STOP;", "Parting words", "1234", "Été en France",
                                                          std::string(71, 'A')})
    EXPECT_FALSE(looksLikeHeading(text)) << text;
}

TEST(PlainTextBook, LongBooksAreCutIntoSectionsAndHeadingIdsKeepCounting) {
  std::string text;
  for (int chapter = 0; chapter < 6; ++chapter) {
    text += "CHAPTER " + std::to_string(chapter + 1) + "\n\n";
    // Each paragraph comes to 67 to 69 characters with its tags, so 2,400 of them make about
    // 165,000 and the cut falls in the fourth chapter.
    for (int p = 0; p < 400; ++p) text += "A paragraph of some length that goes on for a while, line " + std::to_string(p) + ".\n\n";
  }
  auto book = openPlainTextBook(text, "long.txt");
  ASSERT_GT(book.sections.size(), 1u);
  for (std::size_t i = 0; i < book.sections.size(); ++i) {
    EXPECT_EQ(book.sections[i].id, "txt-" + std::to_string(i));
    if (i + 1 < book.sections.size()) {
      EXPECT_GE(textLength(bodyOf(book.sections[i])), 100000u);
    }
  }
  ASSERT_EQ(book.toc.size(), 6u);
  for (std::size_t k = 0; k < book.toc.size(); ++k) {
    const auto& href = book.toc[k].href;
    std::string id = "h" + std::to_string(k);
    EXPECT_EQ(href.substr(href.find('#') + 1), id);
    // Skips the four characters of "txt:" and reads the index up to the "#".
    std::size_t section = std::stoul(href.substr(4, href.find('#') - 4));
    EXPECT_NE(book.sections.at(section).html.find("<h2 id=\"" + id + "\">CHAPTER " + std::to_string(k + 1) + "</h2>"),
              std::string::npos);
  }
}

TEST(PlainTextBook, EmptyFilesAndTitlesFromTheFileName) {
  // White space alone counts as empty, so the notice stands in for the text and the title comes
  // from the file name.
  auto empty = openPlainTextBook(" \n\n\t", "My_Empty__Book.txt");
  EXPECT_EQ(empty.title, "My Empty Book");
  EXPECT_FALSE(empty.author);
  ASSERT_EQ(empty.sections.size(), 1u);
  EXPECT_EQ(empty.sections[0].html,
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>My Empty Book</title></head><body>"
            "<p>This file is empty.</p></body></html>");
  EXPECT_EQ(openPlainTextBook("", ".txt").title, "Untitled");
  EXPECT_EQ(openPlainTextBook("x y", "a<b>.txt").sections[0].html.find("<b>"), std::string::npos);
}

TEST(PlainTextBook, DecodesUtf16AndWindows1252) {
  auto utf16 = openPlainTextBook(fixtures::utf16Bytes(u"Caf\u00e9 cr\u00e8me", true), "a.txt");
  EXPECT_EQ(bodyOf(utf16.sections[0]), "<p>Caf\u00e9 cr\u00e8me</p>");
  // E9 followed by a space is not valid UTF-8, and 96 is an en dash in Windows-1252 but a control
  // character in Latin-1.
  auto cp1252 = openPlainTextBook("Caf\xE9 cr\xE8me \x96 na\xEFve", "a.txt");
  EXPECT_EQ(bodyOf(cp1252.sections[0]), "<p>Caf\u00e9 cr\u00e8me \u2013 na\u00efve</p>");
}

}  // namespace
}  // namespace tomelin::library
