/*
 * Turns positioned PDF text items into reading text. linesOfPage groups a page's items into lines,
 * dropRunningLines takes out page numbers and repeated margin lines, and ParagraphBuilder joins
 * the rest into blocks of pieces, across page ends too. blocksOf runs these steps for both public
 * text functions: buildPdfText writes HTML chapters with page starts and spans, textOfPrintedPages
 * writes plain text. Pieces of page text carry their page and their offset in that page's text,
 * and the spans are made from these. The order matters, because body size, line width and known
 * words are measured on the lines that survive the dropping.
 */
#include "core/reader/pdf_text_layout.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace tomelin::reader {
namespace {

// With a body size of 10, a line of size 12.6 is a heading and one of 12.5 is not.
constexpr double kHeadingFactor = 1.25;
constexpr size_t kHeadingMaxChars = 120;
constexpr double kLineBreakFactor = 1.45;
// Compared with the bytes of the chapter's body, tags included, not with its counted characters.
constexpr size_t kChapterHtmlChars = 100'000;
constexpr double kBand = 0.10;           // header and footer band, share of the page height
constexpr double kRepeatedShare = 0.15;  // a line on this share of the pages (at least 3) is running

// Offsets and lengths are in UTF-16 units, as the web view counts them, so that they agree with the
// text layer of the original pages and with the counting rule applied to the written chapters.

// White space as the web view's \s sees it.
bool isSpace(char16_t c) {
  switch (c) {
    case u'\t': case u'\n': case 0x0B: case u'\f': case u'\r': case u' ': case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool hasText(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return !isSpace(c); });
}

// Length after every run of white space became one space.
int64_t countedLength(std::u16string_view s) {
  int64_t n = 0;
  bool inSpace = false;
  for (char16_t c : s) {
    bool space = isSpace(c);
    if (!space || !inSpace) ++n;
    inSpace = space;
  }
  return n;
}

std::u16string_view trimmed(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

UChar32 codePointAt(std::u16string_view s, size_t i) {
  UChar32 c;
  size_t at = i;
  U16_NEXT(s.data(), at, s.size(), c);
  return c;
}

// The code point ending just before position i.
UChar32 codePointBefore(std::u16string_view s, size_t i) {
  UChar32 c;
  size_t at = i;
  U16_PREV(s.data(), 0, at, c);
  return c;
}

void appendCodePoint(std::u16string& out, UChar32 c) {
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// Maps one code point at a time, so a surrogate pair is read and written as a whole.
std::u16string lowered(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    appendCodePoint(out, u_tolower(c));
  }
  return out;
}

// Decodes UTF-8. A byte that cannot lead a sequence, or a sequence cut off by the end of the
// string, gives U+FFFD and moves on by one byte.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    UChar32 c = 0xFFFD;
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) {
      ++i;
    } else {
      // The mask keeps the lead byte's payload: 0x1F for one extra byte, 0x0F for two, 0x07 for
      // three. E2 82 AC starts with 2 and ends as 0x20AC.
      c = extra == 0 ? b : b & (0x3F >> extra);
      for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += extra + 1;
    }
    appendCodePoint(out, c);
  }
  return out;
}

// UTF-8 for the written chapters. A lone surrogate or a NUL (which the HTML parser would drop) becomes
// U+FFFD: one unit either way, so the counts hold.
void appendUtf8(std::string& out, std::u16string_view s) {
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    if (U_IS_SURROGATE(c) || c == 0) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

// Copies the stretches between escaped characters in one go. None of the three is half of a
// surrogate pair, so no pair is split. Quotes stay as they are, so the result fits element
// content, not attribute values.
void appendEscaped(std::string& out, std::u16string_view s) {
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* entity = s[i] == u'&' ? "&amp;" : s[i] == u'<' ? "&lt;" : s[i] == u'>' ? "&gt;" : nullptr;
    if (!entity) continue;
    appendUtf8(out, s.substr(from, i - from));
    out += entity;
    from = i + 1;
  }
  appendUtf8(out, s.substr(from));
}

std::string utf8(std::u16string_view s) {
  std::string out;
  appendUtf8(out, s);
  return out;
}

// The element at floor(n / 2) of the sorted values.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

// --- lines -----------------------------------------------------------------------------------------------

struct LineItem {
  // Points into the PdfTextPage the line was made from, so the pages must outlive the lines.
  const std::u16string* str;
  // Offset of the item in the page's own text, which is all its item strings put end to end.
  int64_t raw;
  double x, w;
};

// Positions are relative to the lower-left corner of the page box. y is that of the line's first
// item, and sizes holds only the items with visible text, so that spaces don't influence the
// line's size.
struct Line {
  std::vector<LineItem> items;
  std::vector<double> sizes;
  double x = 0, xEnd = 0, y = 0, size = 10;
  std::u16string text;
};

// Falls back from the height to the length of the scale vector and then to 10, so the result is
// never 0, which would upset the thresholds built on it.
double itemSize(const PdfTextItem& item) {
  if (item.height != 0) return std::abs(item.height);
  double v = std::hypot(item.scaleX, item.scaleY);
  return v != 0 ? v : 10;
}

// Collects items into one open line until an end-of-line mark or a vertical jump closes it. Lines
// come out in the order of the items, not sorted by position.
std::vector<Line> linesOfPage(const PdfTextPage& page) {
  std::vector<Line> lines;
  std::optional<Line> open;
  auto close = [&] {
    if (!open) return;
    Line& l = *open;
    // Blank lines are dropped here, but their items have already advanced raw, so later offsets
    // still match the page's text.
    if (!l.items.empty() && hasText(l.text)) {
      l.x = l.items.front().x;
      l.xEnd = l.items.back().x + l.items.back().w;
      l.size = median(l.sizes).value_or(10);
      lines.push_back(std::move(l));
    }
    open.reset();
  };
  int64_t raw = 0;
  for (const auto& item : page.items) {
    if (!item.str.empty()) {
      double size = itemSize(item);
      double x = item.x - page.x0, y = item.y - page.y0;
      if (open) {
        double lineSize = median(open->sizes).value_or(10);
        // Half the larger size is tolerated, so a raised or lowered mark stays in its line: with
        // size 10, a shift of 4 stays and one of 6 starts a new line.
        if (std::abs(y - open->y) > 0.5 * std::max(size, lineSize)) close();
      }
      if (!open) {
        open.emplace();
        open->y = y;
      }
      open->items.push_back({&item.str, raw, x, item.width});
      open->text += item.str;
      raw += static_cast<int64_t>(item.str.size());
      if (hasText(item.str)) open->sizes.push_back(size);
    }
    // Stands outside the check for empty text because an item with an empty string can still end a
    // line.
    if (item.hasEOL) close();
  }
  close();
  return lines;
}

// --- running headers, footers and page numbers -----------------------------------------------------------

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// "12", "iv", "Page 12", "page xii", with spaces around.
bool isPageNumber(std::u16string_view text) {
  std::u16string t = lowered(trimmed(text));
  std::u16string_view rest = t;
  if (rest.substr(0, 4) == u"page" && rest.size() > 4 && isSpace(rest[4])) rest = trimmed(rest.substr(4));
  if (rest.empty()) return false;
  bool digits = rest.size() <= 4 && std::all_of(rest.begin(), rest.end(), isAsciiDigit);
  bool roman = rest.size() <= 7 && std::all_of(rest.begin(), rest.end(), [](char16_t c) {
    return std::u16string_view(u"ivxlcdm").find(c) != std::u16string_view::npos;
  });
  return digits || roman;
}

// Lower-cased, digit runs as "#", white space collapsed and trimmed.
std::u16string runningKey(std::u16string_view text) {
  std::u16string low = lowered(text), out;
  for (size_t i = 0; i < low.size();) {
    if (isAsciiDigit(low[i])) {
      out += u'#';
      while (i < low.size() && isAsciiDigit(low[i])) ++i;
    } else if (isSpace(low[i])) {
      if (!out.empty() && out.back() != u' ') out += u' ';
      while (i < low.size() && isSpace(low[i])) ++i;
    } else {
      out += low[i++];
    }
  }
  if (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

// Works in two passes, since a line can be judged only once its key has been counted over all
// pages. A page that loses every line here ends up as an empty page in ParagraphBuilder. pages and
// source must match index by index.
void dropRunningLines(std::vector<std::vector<Line>>& pages, const std::vector<PdfTextPage>& source) {
  auto inBand = [&](size_t p, const Line& l) {
    // y grows upwards from the bottom of the page: with a height of 800, the bands are above 720
    // and below 80.
    double h = source[p].y1 - source[p].y0;
    return l.y > (1 - kBand) * h || l.y < kBand * h;
  };
  std::unordered_map<std::u16string, int64_t> pagesWith;
  std::vector<std::vector<std::u16string>> keys(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    std::unordered_set<std::u16string> seen;
    keys[p].resize(pages[p].size());
    for (size_t i = 0; i < pages[p].size(); ++i) {
      // Lines outside the bands keep an empty key, so body text neither adds to the counts nor
      // gets dropped.
      if (!inBand(p, pages[p][i])) continue;
      keys[p][i] = runningKey(pages[p][i].text);
      // A key found twice on one page counts once, because the threshold is a number of pages.
      if (seen.insert(keys[p][i]).second) ++pagesWith[keys[p][i]];
    }
  }
  // 50 pages give 7.5, rounded up to 8; 10 pages give 2, raised to 3.
  auto threshold = std::max<int64_t>(3, static_cast<int64_t>(std::ceil(static_cast<double>(pages.size()) * kRepeatedShare)));
  for (size_t p = 0; p < pages.size(); ++p) {
    std::vector<Line> kept;
    for (size_t i = 0; i < pages[p].size(); ++i) {
      Line& l = pages[p][i];
      bool drop = inBand(p, l) &&
                  (isPageNumber(l.text) || (!keys[p][i].empty() && pagesWith[keys[p][i]] >= threshold));
      if (!drop) kept.push_back(std::move(l));
    }
    pages[p] = std::move(kept);
  }
}

// --- paragraphs ------------------------------------------------------------------------------------------

enum class PieceKind { Text, Space, Hidden, Notice };

// The text is a copy, so blocks can outlive the lines. Space and Notice pieces have no place in
// the page's text and carry raw -1; a Hidden piece is a line-break hyphen that keeps its real
// offset.
struct Piece {
  std::u16string text;
  int64_t page;
  int64_t raw;  // -1: none
  PieceKind kind;
};

// Empty stands for a page left without lines and holds a single Notice piece.
enum class BlockKind { Paragraph, Heading, Empty };

struct Block {
  BlockKind kind;
  std::vector<Piece> pieces;
};

bool isLetter(UChar32 c) { return u_isalpha(c); }

// Words of letters with inner apostrophes or hyphens, lower-cased.
void collectWords(std::u16string_view text, std::unordered_set<std::u16string>& words) {
  size_t i = 0;
  while (i < text.size()) {
    if (!isLetter(codePointAt(text, i))) {
      // One unit is enough even for a surrogate pair: its second half then reads as a lone
      // surrogate, which is no letter.
      ++i;
      continue;
    }
    size_t start = i;
    for (;;) {
      while (i < text.size() && isLetter(codePointAt(text, i))) i += U16_LENGTH(codePointAt(text, i));
      bool joiner = i + 1 < text.size() && (text[i] == u'\'' || text[i] == u'\u2019' || text[i] == u'-') &&
                    isLetter(codePointAt(text, i + 1));
      if (!joiner) break;
      ++i;
    }
    words.insert(lowered(text.substr(start, i - start)));
  }
}

// Accepts one to three digits or a single lower-case letter followed by "." or ")", or a bullet or
// dash. White space must follow, so "12. Text" is an item, but "1.5 m" and "1999. Text" are not.
bool isListItem(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  size_t digits = 0;
  while (i + digits < text.size() && isAsciiDigit(text[i + digits])) ++digits;
  size_t after;
  if (digits >= 1 && digits <= 3 && i + digits < text.size() && (text[i + digits] == u'.' || text[i + digits] == u')')) {
    after = i + digits + 1;
  } else if (digits == 0 && i < text.size() && u_islower(codePointAt(text, i)) &&
             i + U16_LENGTH(codePointAt(text, i)) < text.size() &&
             (text[i + U16_LENGTH(codePointAt(text, i))] == u'.' || text[i + U16_LENGTH(codePointAt(text, i))] == u')')) {
    after = i + U16_LENGTH(codePointAt(text, i)) + 1;
  } else if (i < text.size() && std::u16string_view(u"\u2022\u25CF\u25AA\u25E6\u2023*\u2013\u2014-").find(text[i]) !=
                                    std::u16string_view::npos) {
    after = i + 1;
  } else {
    return false;
  }
  return after < text.size() && isSpace(text[after]);
}

// Without the hidden hyphen, "inter" and "national" read as one word again.
std::u16string visibleText(const Block& b) {
  std::u16string out;
  for (const auto& piece : b.pieces)
    if (piece.kind != PieceKind::Hidden) out += piece.text;
  return out;
}

// The notice of a page without text.
std::u16string emptyPageNotice(int64_t page) {
  return u"Page " + utf16(std::to_string(page + 1)) +
         u" has no text to show here (a picture or a blank page). Switch to Original page to see it.";
}

// The constructor measures the whole document and build then walks the pages in order, carrying
// the open paragraph from one to the next. The pages are held by reference and must stay alive
// until build returns. Call build once, as it moves the blocks out.
class ParagraphBuilder {
 public:
  explicit ParagraphBuilder(const std::vector<std::vector<Line>>& pages) : pages_(pages) {
    std::vector<std::pair<double, int64_t>> weighted;
    int64_t weight = 0;
    std::vector<double> widths;
    for (const auto& page : pages) {
      for (const auto& l : page) {
        // Long lines weigh more, so many short captions don't set the body size: 60 units weigh 3,
        // and up to 29 units weigh 1.
        auto w = std::max<int64_t>(1, std::llround(static_cast<double>(l.text.size()) / 20));
        weighted.emplace_back(l.size, w);
        weight += w;
        // Short lines are often headings or paragraph ends and would pull the usual width down.
        if (l.text.size() >= 40) widths.push_back(l.xEnd - l.x);
        collectWords(l.text, known_);
      }
    }
    std::sort(weighted.begin(), weighted.end());
    // Weighted median: for sizes 9, 10 and 14 with weights 2, 7 and 1, at starts at 5, drops to 3
    // after the first, and 3 < 7 picks 10. Without lines, body_ stays 10.
    int64_t at = weight / 2;
    for (const auto& [size, w] : weighted) {
      if (at < w) {
        body_ = size;
        break;
      }
      at -= w;
    }
    // 0 means that no line was long enough; buildPage then uses the page's own extent.
    fullWidth_ = median(widths).value_or(0);
  }

  std::vector<Block> build() {
    for (size_t p = 0; p < pages_.size(); ++p) buildPage(static_cast<int64_t>(p), pages_[p]);
    // Capitals are judged only after all lines are joined, since the test needs the whole
    // paragraph. "CHAPTER ONE" becomes a heading, "II" has too few capitals.
    for (auto& b : blocks_) {
      if (b.kind != BlockKind::Paragraph) continue;
      std::u16string text = visibleText(b);
      auto t = trimmed(text);
      int capitals = 0;
      bool lower = false;
      for (size_t i = 0; i < t.size();) {
        UChar32 c;
        U16_NEXT(t.data(), i, t.size(), c);
        if (u_isupper(c)) ++capitals;
        if (u_islower(c)) lower = true;
      }
      if (t.size() >= 3 && t.size() <= 80 && capitals >= 3 && !lower) b.kind = BlockKind::Heading;
    }
    return std::move(blocks_);
  }

 private:
  const std::vector<std::vector<Line>>& pages_;
  std::unordered_set<std::u16string> known_;
  double body_ = 10;
  double fullWidth_ = 0;
  std::vector<Block> blocks_;
  // The block lines are joined to (an index: blocks_ grows), -1 for none.
  std::ptrdiff_t open_ = -1;
  std::optional<double> hanging_;
  bool previousFull_ = false;

  // The pointer holds only until the next push_back on blocks_.
  Block* current() { return open_ < 0 ? nullptr : &blocks_[static_cast<size_t>(open_)]; }

  bool isHeadingLine(const Line& l) const {
    return l.size > kHeadingFactor * body_ && trimmed(l.text).size() <= kHeadingMaxChars;
  }

  void buildPage(int64_t page, const std::vector<Line>& lines) {
    if (lines.empty()) {
      blocks_.push_back({BlockKind::Empty, {{emptyPageNotice(page), page, -1, PieceKind::Notice}}});
      // Closes the open block, so no paragraph runs on across a page without lines.
      open_ = -1;
      previousFull_ = false;
      return;
    }
    std::vector<double> gaps, xs;
    double right = lines.front().xEnd;
    for (size_t i = 0; i < lines.size(); ++i) {
      xs.push_back(lines[i].x);
      right = std::max(right, lines[i].xEnd);
      // Only steps downwards count; the jump up to the next column would distort the median.
      if (i > 0 && lines[i - 1].y - lines[i].y > 0) gaps.push_back(lines[i - 1].y - lines[i].y);
    }
    // A page with a single line has no gaps, so one is assumed: 14 for a body size of 10.
    double lineGap = median(gaps).value_or(1.4 * body_);
    double left = *median(xs);
    double column = fullWidth_ > 0 ? fullWidth_ : right - left;
    // A line starting left of the page's usual edge (the first of two columns, where the usual edge is the
    // second's) is measured from its own start.
    auto full = [&](const Line& l) {
      // The slack allows for ragged right edges: with a column of 400 and body size 10 it is 60,
      // so a line reaching 340 is full.
      return l.xEnd - std::min(left, l.x) >= column - std::max(3 * body_, 0.15 * column);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      const Line* g = i > 0 ? &lines[i - 1] : nullptr;
      bool heading = isHeadingLine(line);
      bool indented = line.x > left + 0.9 * body_;
      bool list = isListItem(line.text);
      const Block* block = current();
      bool paragraph = block && block->kind == BlockKind::Paragraph;
      // An indented line that still belongs to the open paragraph. The first one must follow a
      // list item's line or align with the line above; after that, hanging_ fixes the edge the
      // others must meet. Otherwise an indent marks a new paragraph.
      bool hanging = indented && !list && paragraph &&
                     (hanging_ ? std::abs(line.x - *hanging_) <= 0.5 * body_
                               : g && (isListItem(g->text) || std::abs(line.x - g->x) <= 0.5 * body_));
      bool fresh;
      if (heading) {
        // Consecutive heading lines on one page form one heading. At the top of a page g is null,
        // so a heading there always opens its own block.
        fresh = !(block && block->kind == BlockKind::Heading && g && isHeadingLine(*g));
      } else if (!paragraph || list) {
        fresh = true;
      } else if (g) {
        double gap = g->y - line.y;
        // A wide gap, a jump upwards, a short line above or a plain indent each end the paragraph.
        fresh = gap > kLineBreakFactor * lineGap || gap < 0 || !full(*g) || (indented && !hanging);
      } else {
        // There is no gap to measure across a page break, so the fullness of the last line on the
        // page before decides instead.
        fresh = !previousFull_ || (indented && !hanging);
      }
      if (fresh) {
        blocks_.push_back({heading ? BlockKind::Heading : BlockKind::Paragraph, {}});
        open_ = static_cast<std::ptrdiff_t>(blocks_.size()) - 1;
        hanging_.reset();
      } else {
        if (hanging) hanging_ = line.x;
        join(line, page);
      }
      addLine(line, page);
    }
    // Judged here because full depends on this page's left edge and column.
    previousFull_ = full(lines.back());
  }

  // The joint between the block so far and a line that continues it: a line-break hyphen becomes a hidden
  // piece, a hyphen of a hyphenated word stays, anything else gets a space.
  void join(const Line& line, int64_t page) {
    auto& pieces = current()->pieces;
    Piece* last = pieces.empty() ? nullptr : &pieces.back();
    const std::u16string* tail = last ? &last->text : nullptr;
    auto start = trimmed(line.text);
    // A line-break hyphen needs a letter before it and a lower-case letter after it, so "1990-" or
    // a following "Smith" takes the ordinary joint with a space.
    if (tail && last->kind == PieceKind::Text && tail->size() >= 2 && tail->back() == u'-' &&
        isLetter(codePointBefore(*tail, tail->size() - 1)) && !start.empty() && u_islower(codePointAt(start, 0))) {
      // Walks back over the letters before the hyphen: "the inter-" gives "inter".
      size_t a = tail->size() - 1;
      while (a > 0 && isLetter(codePointBefore(*tail, a))) a -= U16_LENGTH(codePointBefore(*tail, a));
      std::u16string before = lowered(std::u16string_view(*tail).substr(a, tail->size() - 1 - a));
      size_t b = 0;
      while (b < start.size() && isLetter(codePointAt(start, b))) b += U16_LENGTH(codePointAt(start, b));
      std::u16string after = lowered(start.substr(0, b));
      // The hyphen stays only if the document has the hyphenated form within a line and not the
      // joined one. "well-" and "known" keep it when "well-known" occurs elsewhere and "wellknown"
      // does not; "inter-" and "national" lose it if neither form is found.
      if (!known_.count(before + u"-" + after) || known_.count(before + after)) {
        // Taken before the text is shortened: "inter-" at raw 40 has its hyphen at 45. The page is
        // copied too, because push_back may move the pieces, and the hyphen belongs to the page
        // where its line stands, not to the new line's page.
        int64_t hyphenRaw = last->raw + static_cast<int64_t>(tail->size()) - 1;
        int64_t hyphenPage = last->page;
        last->text.pop_back();
        if (last->text.empty()) pieces.pop_back();
        pieces.push_back({u"-", hyphenPage, hyphenRaw, PieceKind::Hidden});
      }
      return;
    }
    pieces.push_back({u" ", page, -1, PieceKind::Space});
  }

  void addLine(const Line& line, int64_t page) {
    auto& pieces = current()->pieces;
    for (size_t i = 0; i < line.items.size(); ++i) {
      const auto& item = line.items[i];
      if (i > 0) {
        const auto& prev = line.items[i - 1];
        double gap = item.x - (prev.x + prev.w);
        bool spaced = isSpace(prev.str->back()) || isSpace(item.str->front());
        // The renderer can leave a word space as a mere gap. At line size 10, more than 2 units
        // between items counts as one, unless either side already has white space.
        if (gap > 0.2 * line.size && !spaced) pieces.push_back({u" ", page, -1, PieceKind::Space});
      }
      pieces.push_back({*item.str, page, item.raw, PieceKind::Text});
    }
  }
};

std::vector<Block> blocksOf(const std::vector<PdfTextPage>& pages) {
  std::vector<std::vector<Line>> lines;
  lines.reserve(pages.size());
  for (const auto& page : pages) lines.push_back(linesOfPage(page));
  // Must come before the paragraphs, or a footer would stand between the two halves of a paragraph
  // that crosses the page break.
  dropRunningLines(lines, pages);
  return ParagraphBuilder(lines).build();
}

// --- chapters --------------------------------------------------------------------------------------------

constexpr const char* kChapterStyle =
    "p{text-indent:0;margin:0 0 0.9em}"
    "h2{text-align:center;font-weight:600;font-size:1.25em;margin:1.6em 0 0.8em}"
    ".hy{display:none}"
    ".pdf-empty{text-align:center;font-size:0.85em;opacity:0.6;font-style:italic;margin:1.2em 0}";

}  // namespace

PdfTextBuild buildPdfText(const std::vector<PdfTextPage>& pages, const std::string& title) {
  PdfTextBuild build;
  const auto n = pages.size();
  // -1 marks a page whose first counted character has not been met; the loop at the end fills what
  // is left.
  build.pageStarts.assign(n, -1);
  build.pageSection.assign(n, -1);
  build.spans.assign(n, {});
  std::string head = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
  appendEscaped(head, utf16(title.empty() ? std::string("Book") : title));
  head += "</title><style>";
  head += kChapterStyle;
  head += "</style></head><body>";
  const std::string foot = "</body></html>";

  std::string body;
  bool open = false;
  int64_t abs = 0;
  int64_t chapterStart = 0;
  // Each chapter takes the characters since the previous close, so chapterChars add up to
  // totalChars.
  auto closeChapter = [&] {
    if (!open) return;
    build.htmlChapters.push_back(head + body + foot);
    build.chapterChars.push_back(abs - chapterStart);
    chapterStart = abs;
    body.clear();
    open = false;
  };
  for (const auto& block : blocksOf(pages)) {
    if (open && body.size() >= kChapterHtmlChars) closeChapter();
    open = true;
    const char* opening = block.kind == BlockKind::Heading ? "<h2>"
                          : block.kind == BlockKind::Empty  ? "<p class=\"pdf-empty\" data-skip>"
                                                            : "<p>";
    const char* close = block.kind == BlockKind::Heading ? "</h2>" : "</p>";
    body += opening;
    int64_t lastPage = block.pieces.empty() ? 0 : block.pieces.front().page;
    for (const auto& piece : block.pieces) {
      // A paragraph running on over many pages (a book whose lines are all full) is cut where a page
      // begins once the chapter is full, so that no chapter grows far past its size.
      bool cut = piece.page != lastPage && body.size() >= kChapterHtmlChars;
      if (cut) {
        body += close;
        closeChapter();
        open = true;
        body += opening;
      }
      lastPage = piece.page;
      // Index of the chapter being written. It must be read after a possible cut, which adds a
      // finished chapter.
      const auto chapter = static_cast<int64_t>(build.htmlChapters.size());
      if (piece.kind == PieceKind::Space) {
        // Joint spaces stand outside the spans and are not added to abs. One that falls on a cut
        // is left out, as the new chapter begins there.
        if (!cut) body += ' ';
        continue;
      }
      // A piece of white space alone counts 0 but still gets its span. Hidden hyphens do count, as
      // 1, though the style hides them.
      int64_t counted = hasText(piece.text) ? countedLength(piece.text) : 0;
      const auto page = static_cast<size_t>(piece.page);
      std::string p = std::to_string(piece.page);
      body += "<span data-pg=\"" + p + "\"";
      if (piece.kind == PieceKind::Hidden) body += " class=\"hy\"";
      // Only the first counted piece of a page gets the id, so each pg id occurs once over all
      // chapters.
      if (counted > 0 && build.pageStarts[page] < 0) {
        body += " id=\"pg" + p + "\"";
        build.pageStarts[page] = abs;
        build.pageSection[page] = chapter;
      }
      body += '>';
      appendEscaped(body, piece.text);
      body += "</span>";
      // Notices have raw -1: they advance abs, but get no span and are left out of textChars. For
      // text, "a  b" at raw 40 gives rawLen 4 and absLen 3.
      if (piece.raw >= 0) {
        build.spans[page].push_back({piece.raw, static_cast<int64_t>(piece.text.size()), abs, counted});
        if (block.kind != BlockKind::Empty) build.textChars += counted;
      }
      abs += counted;
    }
    body += close;
  }
  closeChapter();
  // Reached only with no pages at all, since a page without lines still yields a notice block. The
  // sentence counts 21 characters.
  if (build.htmlChapters.empty()) {
    build.htmlChapters.push_back(head + "<p>This PDF has no text.</p>" + foot);
    abs += countedLength(u"This PDF has no text.");
    build.chapterChars.push_back(abs);
  }
  build.totalChars = abs;
  int64_t nextStart = build.totalChars;
  int64_t nextSection = static_cast<int64_t>(build.htmlChapters.size()) - 1;
  // Goes backwards so that a page without a start takes that of the next page: 0, -1, 900 becomes
  // 0, 900, 900. At the end of the document it takes totalChars and the last chapter.
  for (size_t p = n; p-- > 0;) {
    if (build.pageStarts[p] < 0) build.pageStarts[p] = nextStart;
    nextStart = build.pageStarts[p];
    if (build.pageSection[p] < 0) build.pageSection[p] = nextSection;
    nextSection = build.pageSection[p];
  }
  if (n > 0) build.pageStarts[0] = 0;
  return build;
}

// A paragraph that runs over a page break goes wholly to the page where it begins, so a page
// holding only its continuation gets no entry.
std::vector<PrintedPageText> textOfPrintedPages(const std::vector<PdfTextPage>& pages, int64_t firstPage) {
  std::vector<PrintedPageText> out;
  for (const auto& block : blocksOf(pages)) {
    if (block.kind == BlockKind::Empty || block.pieces.empty()) continue;
    std::u16string text = visibleText(block);
    auto t = trimmed(text);
    if (t.empty()) continue;
    int64_t page = firstPage + block.pieces.front().page;
    // Blocks come in page order, so comparing with the last entry is enough to keep one entry per
    // page.
    if (out.empty() || out.back().page != page) out.push_back({page, {}});
    else out.back().text += "\n\n";
    out.back().text += utf8(t);
  }
  return out;
}

std::vector<PdfTextPage> pdfTextPagesFromJson(const nlohmann::json& pages) {
  std::vector<PdfTextPage> out;
  if (!pages.is_array()) return out;
  out.reserve(pages.size());
  // A missing or non-numeric entry reads as 0, which for the height makes itemSize use the scale
  // instead.
  auto number = [](const nlohmann::json& a, size_t i) {
    return i < a.size() && a[i].is_number() ? a[i].get<double>() : 0.0;
  };
  // Every element gives a page, even without a box or items, so indexes keep matching the input's
  // page order.
  for (const auto& p : pages) {
    PdfTextPage page;
    if (const auto box = p.find("box"); box != p.end() && box->is_array()) {
      page.x0 = number(*box, 0), page.y0 = number(*box, 1), page.x1 = number(*box, 2), page.y1 = number(*box, 3);
    }
    if (const auto items = p.find("items"); items != p.end() && items->is_array()) {
      page.items.reserve(items->size());
      for (const auto& a : *items) {
        // A skipped entry adds nothing to the page's text, so the raw offsets count only the items
        // kept.
        if (!a.is_array() || a.empty() || !a[0].is_string()) continue;
        PdfTextItem item;
        item.str = utf16(a[0].get_ref<const std::string&>());
        item.x = number(a, 1), item.y = number(a, 2), item.width = number(a, 3), item.height = number(a, 4);
        item.scaleX = number(a, 5), item.scaleY = number(a, 6);
        // The mark may be a boolean or a number, where anything but 0 ends the line; if it is
        // absent, the line goes on.
        item.hasEOL = a.size() > 7 && ((a[7].is_boolean() && a[7].get<bool>()) || (a[7].is_number() && a[7] != 0));
        page.items.push_back(std::move(item));
      }
    }
    out.push_back(std::move(page));
  }
  return out;
}

// The outer spans array keeps one entry per page, empty for a page without spans, so its index is
// still the page; span i of a page starts at number 4 * i.
nlohmann::json pdfTextBuildToJson(const PdfTextBuild& build) {
  nlohmann::json spans = nlohmann::json::array();
  for (const auto& page : build.spans) {
    nlohmann::json flat = nlohmann::json::array();
    for (const auto& s : page) {
      flat.push_back(s.raw);
      flat.push_back(s.rawLen);
      flat.push_back(s.abs);
      flat.push_back(s.absLen);
    }
    spans.push_back(std::move(flat));
  }
  return {{"htmlChapters", build.htmlChapters}, {"pageStarts", build.pageStarts}, {"spans", std::move(spans)},
          {"pageSection", build.pageSection},   {"chapterChars", build.chapterChars},
          {"totalChars", build.totalChars},     {"textChars", build.textChars}};
}

}  // namespace tomelin::reader
