#include "core/reader/pdf_text_layout.h"

#include <gtest/gtest.h>

#include <regex>

namespace tomelin::reader {
namespace {

// A page 600 × 800 points of lines written top to bottom, each one item ending its line, as a simple PDF
// gives them to the renderer.
struct L {
  std::string text;
  double x = 50;
  double y = 0;
  double size = 10;
  double width = -1;  // -1: 5 points per character
};

std::u16string u16(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);  // the tests' texts are ASCII
  return out;
}

PdfTextPage page(const std::vector<L>& lines) {
  PdfTextPage p{0, 0, 600, 800, {}};
  for (const auto& l : lines) {
    double w = l.width >= 0 ? l.width : 5.0 * static_cast<double>(l.text.size());
    p.items.push_back({u16(l.text), l.x, l.y, w, l.size, 0, l.size, true});
  }
  return p;
}

// Body lines of 90 characters, 14 points apart, from y = 700 down.
std::vector<L> prose(const std::vector<std::string>& texts, double top = 700, double x = 50) {
  std::vector<L> out;
  for (size_t i = 0; i < texts.size(); ++i) out.push_back({texts[i], x, top - 14.0 * static_cast<double>(i)});
  return out;
}

std::string fill(const std::string& start, size_t length = 90) {
  std::string s = start;
  while (s.size() < length) s += " words";
  return s.substr(0, length);
}

std::vector<std::string> texts(const std::vector<PdfTextPage>& pages) {
  std::vector<std::string> out;
  for (const auto& p : textOfPrintedPages(pages, 1)) out.push_back(p.text);
  return out;
}

std::string allHtml(const PdfTextBuild& b) {
  std::string out;
  for (const auto& c : b.htmlChapters) out += c;
  return out;
}

// The counting rule over a written chapter: text under body, tags left out, each text node's runs of
// white space counting one, white-space-only nodes nothing. The chapters hold no entities but the three
// escapes and no script or style in the body.
int64_t countChapter(const std::string& html) {
  std::string body = html.substr(html.find("<body>") + 6);
  int64_t total = 0;
  std::regex node(">([^<]+)<");
  for (std::sregex_iterator it(body.begin(), body.end(), node), end; it != end; ++it) {
    std::string t = std::regex_replace((*it)[1].str(), std::regex("&(amp|lt|gt);"), "&");
    if (t.find_first_not_of(" \t\n") == std::string::npos) continue;
    total += static_cast<int64_t>(std::regex_replace(t, std::regex("\\s+"), " ").size());
  }
  return total;
}

TEST(PdfTextLayout, LinesBecomeParagraphsAndHeadingsAsTheyAreSetOnThePage) {
  struct Case {
    const char* name;
    std::vector<std::vector<L>> pages;
    std::vector<std::string> expected;  // the text of each printed page
  };
  std::string a = fill("Alpha one"), b = fill("alpha two"), c = fill("Beta one"), d = fill("beta two");
  std::vector<Case> cases = {
      {"a gap wider than the line spacing parts paragraphs",
       {{{a, 50, 700}, {b, 50, 686}, {c, 50, 650}, {d, 50, 636}}},
       {a + " " + b + "\n\n" + c + " " + d}},
      {"a short line ends its paragraph",
       {{{a, 50, 700}, {"short.", 50, 686}, {c, 50, 672}, {d, 50, 658}}},
       {a + " short.\n\n" + c + " " + d}},
      {"an indented first line starts a paragraph",
       {{{a, 50, 700}, {b, 50, 686}, {c, 70, 672}, {d, 50, 658}}},
       {a + " " + b + "\n\n" + c + " " + d}},
      {"two columns are read one after the other, each line joined in its column",
       {{{fill("Left one", 40), 40, 700, 10, 200}, {fill("left two", 40), 40, 686, 10, 200},
         {"left end.", 40, 672, 10, 45}, {fill("Right one", 40), 320, 700, 10, 200},
         {fill("right two", 40), 320, 686, 10, 200}, {"right end.", 320, 672, 10, 50}}},
       {fill("Left one", 40) + " " + fill("left two", 40) + " left end.\n\n" + fill("Right one", 40) + " " +
        fill("right two", 40) + " right end."}},
      {"a paragraph runs on from a full last line into the next page",
       {prose({a, b}), prose({c, "end."})},
       {a + " " + b + " " + c + " end."}},
      {"list items each start a block; their hanging lines join them",
       {{{a, 50, 700}, {"1. First item of the list", 50, 686}, {"   2) " + fill("Second item", 84), 50, 672},
         {"continued under its text", 65, 658}, {"- A dash item", 50, 644}}},
       {a + "\n\n1. First item of the list\n\n2) " + fill("Second item", 84) +
        " continued under its text\n\n- A dash item"}},
      {"a line in large type is a heading, and heading lines in a row make one",
       {{{"The Big", 50, 740, 18}, {"Title", 50, 718, 18}, {a, 50, 690}, {b, 50, 676}}},
       {"The Big Title\n\n" + a + " " + b}},
      {"a short line of capitals standing alone is a heading",
       {{{"INTRODUCTION", 50, 730}, {a, 50, 700}, {"end.", 50, 686}}},
       {"INTRODUCTION\n\n" + a + " end."}},
  };
  for (const auto& tc : cases) {
    std::vector<PdfTextPage> pages;
    for (const auto& p : tc.pages) pages.push_back(page(p));
    std::vector<std::string> got;
    for (const auto& p : textOfPrintedPages(pages, 1)) got.push_back(p.text);
    EXPECT_EQ(got, tc.expected) << tc.name;
  }
  // Both kinds of heading are written as headings.
  auto build = buildPdfText({page({{"The Big", 50, 740, 18}, {"Title", 50, 718, 18}, {"INTRODUCTION", 50, 690},
                                   {a, 50, 660}, {"end.", 50, 646}})},
                            "");
  std::string html = allHtml(build);
  EXPECT_NE(html.find("<h2><span data-pg=\"0\" id=\"pg0\">The Big</span> <span data-pg=\"0\">Title</span></h2>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<h2><span data-pg=\"0\">INTRODUCTION</span></h2>"), std::string::npos) << html;
}

TEST(PdfTextLayout, HyphenAtALineEndJoinsTheWordUnlessTheBookWritesItWithAHyphen) {
  // "exam-ple" is written nowhere else: the hyphen only broke the line. "well-known" is written in the
  // book and "wellknown" is not: it keeps its hyphen.
  std::vector<PdfTextPage> pages = {page(prose({fill("The well-known one", 85) + " exam-", fill("ple and then", 84) + " well-", "known way."}))};
  auto got = texts(pages);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(" example and then"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find(" well-known way."), std::string::npos) << got[0];

  // In the view the broken word's hyphen is kept, hidden, with its own place in the page's text.
  auto build = buildPdfText(pages, "Hyphens");
  std::string html = allHtml(build);
  EXPECT_NE(html.find("exam</span><span data-pg=\"0\" class=\"hy\">-</span><span data-pg=\"0\">ple and"), std::string::npos)
      << html;
  EXPECT_NE(html.find("well-</span><span data-pg=\"0\">known way."), std::string::npos) << html;
  const auto& spans = build.spans[0];
  ASSERT_GE(spans.size(), 3u);
  EXPECT_EQ(spans[1].raw, 90);  // the hyphen: the last character of the first line's 91
  EXPECT_EQ(spans[1].rawLen, 1);
  EXPECT_EQ(spans[1].absLen, 1);
}

TEST(PdfTextLayout, RunningHeadsAndPageNumbersAreDroppedFromEveryPage) {
  // 100 pages. Page numbers in the bottom band on every page ("iv" and "Page 12" forms); a running head
  // "Chapter 3" … "Chapter 9" in the top band of 20 pages; a line in the top band of two pages only,
  // which is text, not a running head.
  std::vector<PdfTextPage> pages;
  for (int p = 0; p < 100; ++p) {
    std::vector<L> lines;
    if (p % 5 == 0) lines.push_back({"Chapter " + std::to_string(3 + p % 7), 50, 770});
    if (p == 10 || p == 11) lines.push_back({"A note at the top", 50, 760});
    lines.push_back({fill("Body " + std::to_string(p)), 50, 700});
    lines.push_back({"end.", 50, 686});
    lines.push_back({p % 2 ? "Page " + std::to_string(p + 1) : std::string(p < 50 ? "iv" : " XII "), 280, 30});
    pages.push_back(page(lines));
  }
  auto got = textOfPrintedPages(pages, 1);
  ASSERT_EQ(got.size(), 100u);
  for (int p = 0; p < 100; ++p) {
    std::string expected = fill("Body " + std::to_string(p)) + " end.";
    if (p == 10 || p == 11) expected = "A note at the top\n\n" + expected;
    EXPECT_EQ(got[static_cast<size_t>(p)].text, expected) << "page " << p + 1;
  }
  // A page's text taken alone sees too few pages to call anything running: only its number goes.
  auto alone = textOfPrintedPages({pages[5]}, 6);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].page, 6);
  EXPECT_EQ(alone[0].text, "Chapter 8\n\n" + fill("Body 5") + " end.");
}

TEST(PdfTextLayout, PageWithoutTextShowsItsNoticeWhichCountsForPagesButNotAsText) {
  std::string a = fill("First page"), b = fill("Third page");
  auto build = buildPdfText({page({{a, 50, 700}}), page({}), page({{b, 50, 700}})}, "A & B <1>");
  std::string html = allHtml(build);
  EXPECT_NE(html.find("<title>A &amp; B &lt;1&gt;</title>"), std::string::npos);
  const std::string notice =
      "<p class=\"pdf-empty\" data-skip><span data-pg=\"1\" id=\"pg1\">Page 2 has no text to show here (a picture or "
      "a blank page). Switch to Original page to see it.</span></p>";
  EXPECT_NE(html.find(notice), std::string::npos) << html;
  const int64_t noticeChars = 95;
  EXPECT_EQ(build.pageStarts, (std::vector<int64_t>{0, 90, 90 + noticeChars}));
  EXPECT_EQ(build.totalChars, 180 + noticeChars);
  EXPECT_EQ(build.textChars, 180);
  EXPECT_TRUE(build.spans[1].empty());
  EXPECT_EQ(build.pageSection, (std::vector<int64_t>{0, 0, 0}));
  // The notice is not the page's text for the study features.
  auto got = textOfPrintedPages({page({{a, 50, 700}}), page({}), page({{b, 50, 700}})}, 1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].page, 3);
}

TEST(PdfTextLayout, ScannedPdfHasNoTextOfItsOwn) {
  auto build = buildPdfText({page({}), page({})}, "");
  EXPECT_EQ(build.textChars, 0);
  EXPECT_EQ(build.htmlChapters.size(), 1u);
  EXPECT_EQ(build.pageStarts.size(), 2u);
  auto none = buildPdfText({}, "");
  ASSERT_EQ(none.htmlChapters.size(), 1u);
  EXPECT_NE(none.htmlChapters[0].find("<p>This PDF has no text.</p>"), std::string::npos);
  EXPECT_EQ(none.chapterChars, (std::vector<int64_t>{21}));
}

TEST(PdfTextLayout, SpansMapEveryItemOfAPageToTheCountedCharactersOfTheView) {
  // One line of three items: a gap between the first two (a space is put in, counted by nothing), none
  // between the last two; an empty item and white space in an item; then a second page.
  PdfTextPage first{0, 0, 600, 800, {}};
  first.items = {{u"Hello", 50, 700, 25, 10, 0, 10, false}, {u"", 0, 0, 0, 0, 0, 0, false},
                 {u"big  wide", 80, 700, 45, 10, 0, 10, false}, {u"world", 125, 700, 25, 10, 0, 10, true}};
  auto build = buildPdfText({first, page({{"Next page.", 50, 700}})}, "");
  ASSERT_EQ(build.spans.size(), 2u);
  auto flat = [](const std::vector<PdfTextSpan>& s) {
    std::vector<int64_t> out;
    for (const auto& x : s) out.insert(out.end(), {x.raw, x.rawLen, x.abs, x.absLen});
    return out;
  };
  EXPECT_EQ(flat(build.spans[0]), (std::vector<int64_t>{0, 5, 0, 5, 5, 9, 5, 8, 14, 5, 13, 5}));
  EXPECT_EQ(flat(build.spans[1]), (std::vector<int64_t>{0, 10, 18, 10}));
  EXPECT_EQ(build.pageStarts, (std::vector<int64_t>{0, 18}));
  EXPECT_EQ(build.totalChars, 28);
}

TEST(PdfTextLayout, LongBooksAreCutIntoChaptersWhoseCountsMatchTheCountingRule) {
  // Pages of paragraphs; and pages whose lines are all full, which make one paragraph of the whole book.
  for (bool paragraphs : {true, false}) {
    std::vector<PdfTextPage> pages;
    for (int p = 0; p < 120; ++p) {
      std::vector<std::string> lines;
      for (int l = 0; l < 29; ++l) lines.push_back(fill("Line " + std::to_string(l) + " of page " + std::to_string(p) + " <&>"));
      lines.push_back(paragraphs ? "end." : fill("Last line of page " + std::to_string(p)));
      pages.push_back(page(prose(lines)));
    }
    auto build = buildPdfText(pages, "");
    ASSERT_GT(build.htmlChapters.size(), 3u) << paragraphs;
    int64_t total = 0;
    ASSERT_EQ(build.chapterChars.size(), build.htmlChapters.size());
    for (size_t i = 0; i < build.htmlChapters.size(); ++i) {
      // Every chapter but the last stopped at the first block (or page of a long paragraph) past the size.
      if (i + 1 < build.htmlChapters.size()) {
        EXPECT_LT(build.htmlChapters[i].size(), 100'000u + 20'000u) << paragraphs;
      }
      // The view takes each chapter's count from the build instead of counting the written document.
      EXPECT_EQ(build.chapterChars[i], countChapter(build.htmlChapters[i])) << paragraphs << " chapter " << i;
      total += countChapter(build.htmlChapters[i]);
    }
    EXPECT_EQ(total, build.totalChars) << paragraphs;
    EXPECT_EQ(build.textChars, build.totalChars) << paragraphs;
    // Each page starts where its first span does, in the chapter that holds it.
    for (size_t p = 0; p < pages.size(); ++p) {
      EXPECT_EQ(build.pageStarts[p], build.spans[p].front().abs) << p;
      const auto& html = build.htmlChapters[static_cast<size_t>(build.pageSection[p])];
      EXPECT_NE(html.find("id=\"pg" + std::to_string(p) + "\""), std::string::npos) << p;
    }
  }
}

TEST(PdfTextLayout, PagesReadFromTheWireKeepTheirItemsAndBoxes) {
  auto json = nlohmann::json::parse(R"([{"box": [10, 20, 610, 820], "items": [["Caf\u00e9 \ud83d\ude00", 60, 720, 40, 0, 0, 12, 1], ["x", 110, 720, 3, 4, 5, 6, 0], 7]}])");
  auto pages = pdfTextPagesFromJson(json);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].y1, 820);
  ASSERT_EQ(pages[0].items.size(), 2u);
  EXPECT_EQ(pages[0].items[0].str, u"Caf\u00e9 \U0001F600");  // 7 units, as the web view counts them
  EXPECT_TRUE(pages[0].items[0].hasEOL);
  EXPECT_FALSE(pages[0].items[1].hasEOL);
  // The origin is moved by the box's corner: the line is at y 700 of an 800-point page, out of the bands.
  auto got = textOfPrintedPages(pages, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Caf\u00e9 \U0001F600 x");
  auto build = pdfTextBuildToJson(buildPdfText(pages, ""));
  EXPECT_EQ(build["spans"][0], (nlohmann::json{0, 7, 0, 7, 7, 1, 7, 1}));
}

}  // namespace
}  // namespace tomelin::reader
