// The PDF text view's layout builder: from the PDF renderer's positioned text items of every printed page
// it makes lines, drops running headers, footers and page numbers, builds paragraphs and headings, and
// writes them as HTML chapters with the page starts and the spans that map a page's own text offsets to
// the counted characters of the view. The same paragraph builder gives the text of printed pages.
// Opening the PDF and showing the chapters are the user interface's work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tomelin::reader {

// One text item as the renderer delivers it: its text, the origin (x, y with y growing upwards), its
// width, its height and the vertical scale of its transform (third and fourth numbers), and whether it
// ends a line.
struct PdfTextItem {
  std::u16string str;
  double x = 0, y = 0, width = 0, height = 0, scaleX = 0, scaleY = 0;
  bool hasEOL = false;
};

// A printed page: its view box (lower-left and upper-right corners) and its items in the renderer's order.
struct PdfTextPage {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<PdfTextItem> items;
};

// One piece of a page's text in the view: its offset and length in the page's own text (raw) and in the
// counted characters of the whole view (absolute).
struct PdfTextSpan {
  int64_t raw = 0, rawLen = 0, abs = 0, absLen = 0;
};

struct PdfTextBuild {
  std::vector<std::string> htmlChapters;
  std::vector<int64_t> pageStarts;               // per page: absolute offset of its first counted character
  std::vector<std::vector<PdfTextSpan>> spans;   // per page
  std::vector<int64_t> pageSection;              // per page: the chapter holding its start
  std::vector<int64_t> chapterChars;             // per chapter: its counted characters
  int64_t totalChars = 0;
  int64_t textChars = 0;                         // counted characters of real text, notices left out
};

struct PrintedPageText {
  int64_t page = 0;  // 1-based
  std::string text;
};

PdfTextBuild buildPdfText(const std::vector<PdfTextPage>& pages, const std::string& title);

// The text of printed pages firstPage.. (1-based number of pages[0]): paragraphs of one page joined with a
// blank line; pages without text left out. Headers are recognised among these pages only.
std::vector<PrintedPageText> textOfPrintedPages(const std::vector<PdfTextPage>& pages, int64_t firstPage);

// The wire forms: pages as {box: [x0, y0, x1, y1], items: [[str, x, y, width, height, scaleX, scaleY,
// eol], …]}; the build with each page's spans flattened to [raw, rawLen, abs, absLen, raw, …].
std::vector<PdfTextPage> pdfTextPagesFromJson(const nlohmann::json& pages);
nlohmann::json pdfTextBuildToJson(const PdfTextBuild& build);

}  // namespace tomelin::reader
