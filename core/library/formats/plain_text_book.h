// A TXT book opened for reading: the text cut into paragraphs and headings, laid out as HTML chapters of
// about 100,000 characters each, with a table of contents of the headings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelin::library {

struct PlainTextSection {
  std::string id;    // "txt-0", "txt-1", …
  std::string html;  // the whole chapter document
  std::size_t size = 0;  // the document's length in characters
};

struct TocEntry {
  std::string label;
  std::string href;  // "txt:<chapter index>#h<k>"
};

struct PlainTextBook {
  std::string title;
  std::optional<std::string> author;
  std::vector<PlainTextSection> sections;
  std::vector<TocEntry> toc;
};

PlainTextBook openPlainTextBook(std::string_view bytes, std::string_view fileName);

// Whether a TXT file holds no text at all: it then opens as the single notice "This file is empty.".
bool plainTextIsEmpty(std::string_view bytes);

// Whether one unit of text (already collapsed) reads as a heading.
bool looksLikeHeading(std::string_view unit);

// Escapes "&", "<" and ">" only.
std::string escapeHtmlText(std::string_view text);
void appendEscapedHtml(std::string& out, std::string_view text);

}  // namespace tomelin::library
