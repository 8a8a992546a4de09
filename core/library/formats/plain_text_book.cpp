/*
 * Turns the bytes of a text file into a small HTML book. openPlainTextBook decodes the bytes,
 * takes the title from the text or else from the file name, and has splitBlocks cut the text into
 * blocks of trimmed lines. These become units, paragraphs or headings, which are written as
 * escaped HTML into chapters and the table of contents. Headings are settled for the whole book
 * before any HTML is written, since a run of them can turn back into text.
 */
#include "core/library/formats/plain_text_book.h"

#include <unicode/unistr.h>

#include <array>

#include "core/library/formats/book_text.h"

namespace tomelin::library {
namespace {

// Counted in characters of the body's HTML, tags and escapes included. It decides when the next
// chapter starts, so a body may run past it by part of a unit.
constexpr std::size_t kChapterBodySize = 100000;
constexpr std::string_view kChapterStyle =
    "<style>p{margin:0 0 .9em;text-indent:0}h2{margin:1.6em 0 .8em;text-align:center;font-weight:600;"
    "font-size:1.25em}</style>";

struct Unit {
  std::string text;
  bool heading = false;
};

bool isAsciiWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A word counts only when it ends there: "part two" matches "part" before the space, while
// "Parting words" fails because "i" follows.
bool startsWithHeadingWord(std::string_view unit) {
  static constexpr std::array<std::string_view, 11> kWords = {
      "chapter", "part", "book", "section", "prologue", "epilogue", "preface", "foreword", "introduction",
      "contents", "appendix"};
  auto startsWithWord = [&](std::string_view word) {
    if (unit.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = unit[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  for (auto word : kWords) {
    if (!startsWithWord(word)) continue;
    if (unit.size() == word.size() || !isAsciiWordChar(unit[word.size()])) return true;
  }
  return false;
}

// A number of 1 to 3 digits or a Roman numeral, optionally after "chapter " and before "." or ":".
bool isChapterNumber(std::string_view unit) {
  std::string lower = toLowerAscii(unit);
  std::string_view rest = lower;
  if (rest.substr(0, 7) == "chapter") {
    std::size_t i = 7;
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i == 7) return false;
    rest = rest.substr(i);
  }
  if (!rest.empty() && (rest.back() == '.' || rest.back() == ':')) rest.remove_suffix(1);
  if (rest.empty()) return false;
  // "12" passes as digits and "1234" is too long from the start; "xii" passes as Roman by its
  // letters alone, whatever their order.
  bool digits = rest.size() <= 3, roman = true;
  for (char c : rest) {
    digits = digits && c >= '0' && c <= '9';
    roman = roman && std::string_view("ivxlcdm").find(c) != std::string_view::npos;
  }
  return digits || roman;
}

bool isShouted(std::string_view unit) {
  int asciiLetters = 0;
  bool ascii = true;
  for (char c : unit) {
    if (c >= 'a' && c <= 'z') return false;  // its upper-case form differs
    asciiLetters += c >= 'A' && c <= 'Z';
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (asciiLetters < 3) return false;
  if (std::string_view(".!?,;").find(unit.back()) != std::string_view::npos) return false;
  if (ascii) return true;
  // Only letters beyond ASCII are left to judge, and upper-casing must leave them as they are: "É"
  // stays the same, "é" would change.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(unit.data(), static_cast<int32_t>(unit.size())));
  icu::UnicodeString upper = text;
  upper.toUpper();
  return upper == text;
}

// Both arguments go in as they are, so the caller must have escaped them.
std::string chapterDocument(std::string_view escapedTitle, std::string_view body) {
  std::string doc;
  doc.reserve(body.size() + 256);
  doc += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
  doc += escapedTitle;
  doc += "</title>";
  doc += kChapterStyle;
  doc += "</head><body>";
  doc += body;
  doc += "</body></html>";
  return doc;
}

// Lines end at CR, LF or CRLF, and a line that trims to nothing closes the block. The views point
// into `text`, so the caller must keep it alive.
std::vector<std::vector<std::string_view>> splitBlocks(std::string_view text) {
  std::vector<std::vector<std::string_view>> blocks;
  std::vector<std::string_view> current;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    std::string_view line = trimText(text.substr(pos, end - pos));
    if (line.empty()) {
      if (!current.empty()) blocks.push_back(std::move(current));
      // A moved-from vector has no promised content, so it is emptied before reuse.
      current.clear();
    } else {
      current.push_back(line);
    }
    // CRLF is one line end; taken as two, it would leave an empty line after each line and split
    // every block apart.
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

}  // namespace

std::string escapeHtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  appendEscapedHtml(out, text);
  return out;
}

// Copies the stretch before each special character in one go; `pos` is where the uncopied part
// begins. In "1 < 2" the hit at 2 appends "1 " and the escape, and the rest starts at 3.
void appendEscapedHtml(std::string& out, std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t hit = 0; hit < text.size(); ++hit) {
    char c = text[hit];
    if (c != '&' && c != '<' && c != '>') continue;
    out.append(text.substr(pos, hit - pos));
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
    pos = hit + 1;
  }
  out.append(text.substr(pos));
}

bool looksLikeHeading(std::string_view unit) {
  // A character takes at most three bytes per UTF-16 unit, so longer units are never headings.
  if (unit.size() < 2 || unit.size() > 3 * 70) return false;
  std::size_t length = textLength(unit);
  if (length < 2 || length > 70) return false;
  return startsWithHeadingWord(unit) || isChapterNumber(unit) || isShouted(unit);
}

bool plainTextIsEmpty(std::string_view bytes) {
  return splitBlocks(decodeBookText(bytes, DecodeMode::Strict)).empty();
}

PlainTextBook openPlainTextBook(std::string_view bytes, std::string_view fileName) {
  std::string text = decodeBookText(bytes, DecodeMode::Strict);
  PlainTextBook book;

  TitleLines lines = findTitleLines(text);
  if (!lines.title.empty()) {
    book.title = lines.title;
  } else {
    std::string name(fileName);
    std::size_t dot = name.rfind('.');
    // A dot at the very end is kept; ".txt" is cut to nothing and ends up as "Untitled".
    if (dot != std::string::npos && dot + 1 < name.size()) name.resize(dot);
    std::string spaced;
    // A run of underscores shrinks to one before it turns into a space, so "My_Empty__Book" gives
    // "My Empty Book".
    for (char c : name) {
      if (c != '_') {
        spaced += c;
      } else if (spaced.empty() || spaced.back() != '_') {
        spaced += '_';
      }
    }
    for (char& c : spaced)
      if (c == '_') c = ' ';
    book.title = std::string(trimText(spaced));
    if (book.title.empty()) book.title = "Untitled";
  }
  if (!lines.author.empty()) book.author = lines.author;
  std::string escapedTitle = escapeHtmlText(book.title);

  auto blocks = splitBlocks(text);
  if (blocks.empty()) {
    // The file name is outside text too, so the title is escaped here as in every chapter.
    std::string doc = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + escapedTitle +
                      "</title></head><body><p>This file is empty.</p></body></html>";
    book.sections.push_back({"txt-0", doc, textLength(doc)});
    return book;
  }

  std::size_t lineCount = 0;
  for (const auto& block : blocks) lineCount += block.size();
  // An average of two lines a block is taken as wrapped paragraphs: 2 blocks with 4 lines are
  // joined by block, while 3 blocks with 3 lines give a paragraph per line. A single block goes by
  // line too.
  bool blockParagraphs = blocks.size() >= 2 && lineCount >= 2 * blocks.size();

  std::vector<Unit> units;
  auto addUnit = [&](std::string raw) {
    std::string unit = collapseSpaces(raw);
    if (unit.empty()) return;
    bool heading = looksLikeHeading(unit);
    units.push_back({std::move(unit), heading});
  };
  for (const auto& block : blocks) {
    if (blockParagraphs) {
      std::string joined;
      for (auto line : block) {
        if (!joined.empty()) joined += ' ';
        joined += line;
      }
      addUnit(std::move(joined));
    } else {
      for (auto line : block) addUnit(std::string(line));
    }
  }

  // A run of three or more headings is a list of chapter names, which is text.
  for (std::size_t i = 0; i < units.size();) {
    std::size_t j = i;
    while (j < units.size() && units[j].heading) ++j;
    if (j - i >= 3)
      for (std::size_t k = i; k < j; ++k) units[k].heading = false;
    // Without the step of one, a unit that is no heading would hold the loop in place.
    i = j == i ? i + 1 : j;
  }

  std::string body;
  body.reserve(kChapterBodySize + 4096);
  std::size_t bodyLength = 0;
  // Runs on across chapters, so a heading id is unique in the whole book.
  std::size_t headingCount = 0;
  auto closeChapter = [&] {
    std::string doc = chapterDocument(escapedTitle, body);
    std::size_t size = textLength(doc);
    book.sections.push_back({"txt-" + std::to_string(book.sections.size()), std::move(doc), size});
    body.clear();
    bodyLength = 0;
  };
  for (const auto& unit : units) {
    // Closing only when another unit is waiting keeps the last chapter from being empty.
    if (bodyLength >= kChapterBodySize) closeChapter();
    std::size_t before = body.size();
    if (unit.heading) {
      std::string id = "h" + std::to_string(headingCount++);
      body += "<h2 id=\"" + id + "\">";
      appendEscapedHtml(body, unit.text);
      body += "</h2>";
      // The chapter being built is not in `sections` yet, so the current count is its index.
      book.toc.push_back({unit.text, "txt:" + std::to_string(book.sections.size()) + "#" + id});
    } else {
      body += "<p>";
      appendEscapedHtml(body, unit.text);
      body += "</p>";
    }
    bodyLength += textLength(std::string_view(body).substr(before));
  }
  closeChapter();
  return book;
}

}  // namespace tomelin::library
