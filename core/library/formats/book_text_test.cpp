#include "core/library/formats/book_text.h"

#include <gtest/gtest.h>

#include "core/library/formats/testing/book_fixtures.h"

namespace tomelin::library {
namespace {

TEST(DecodeBookText, ByteOrderMarksAndFallbacks) {
  struct Case {
    std::string bytes;
    DecodeMode mode;
    std::string expected;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFplain", DecodeMode::Strict, "plain"},
      {fixtures::utf16Bytes(u"Caf\u00e9 \U0001F600", true), DecodeMode::Strict, "Caf\u00e9 \U0001F600"},
      {fixtures::utf16Bytes(u"Caf\u00e9", false), DecodeMode::Lenient, "Caf\u00e9"},
      {"na\xC3\xAFve", DecodeMode::Strict, "na\u00efve"},
      // Windows-1252 only when strict: é, the euro sign and curly quotes.
      {"caf\xE9 \x80 \x93quoted\x94", DecodeMode::Strict, "caf\u00e9 \u20ac \u201cquoted\u201d"},
      {"caf\xE9!", DecodeMode::Lenient, "caf\uFFFD!"},
      // A sequence cut at the end of the piece read, and an overlong form.
      {"ok\xE2\x82", DecodeMode::Lenient, "ok\uFFFD"},
      {"\xC0\xAF", DecodeMode::Lenient, "\uFFFD\uFFFD"},
      // A lone surrogate and an odd last byte in UTF-16.
      {std::string("\xFF\xFE\x00\xD8\x41\x00\x42", 7), DecodeMode::Strict, "\uFFFDA\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBookText(c.bytes, c.mode), c.expected) << c.bytes;
}

TEST(BookTextLength, CountsAndCutsLikeTheUserInterface) {
  std::string text = "a\u00e9\U0001F600b";  // the emoji counts two
  EXPECT_EQ(textLength(text), 5u);
  EXPECT_EQ(cutText(text, 3), "a\u00e9");  // never half a character
  EXPECT_EQ(cutText(text, 4), "a\u00e9\U0001F600");
  EXPECT_EQ(cutText(text, 99), text);
  EXPECT_EQ(trimText("\u00a0 \t x y \u3000\n"), "x y");
  EXPECT_EQ(collapseSpaces("  a \t\n b\u2003c  "), "a b c");
}

TEST(TitleLines, FirstTitleAndAuthorLinesWithinTheFirst6000Characters) {
  auto found = findTitleLines("Project text\n  TITLE:  My Book \r\nauthor: Jane Roe\nTitle: Later\n");
  EXPECT_EQ(found.title, "My Book");
  EXPECT_EQ(found.author, "Jane Roe");
  EXPECT_EQ(findTitleLines("Title:   \nTitle: Real").title, "Real");  // an empty value counts as missing
  EXPECT_EQ(findTitleLines(std::string(6000, 'x') + "\nTitle: Too late").title, "");
}

}  // namespace
}  // namespace tomelin::library
