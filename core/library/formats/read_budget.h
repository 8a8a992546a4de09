// What reading one book file may cost: bytes inflated out of it (archive entries, MOBI text records, PDF
// streams), markup nodes and markup text parsed. Every reader spends from one budget for everything it
// does with the file; when a budget runs out, reading stops with BookTooLargeError, and the file is reported
// as one that could not be read. Together the limits keep reading any file's facts within about 512 MB
// and a few seconds, however small the file and however much it claims to hold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/library/formats/book_facts_reader.h"

namespace tomelin::library {

class BookTooLargeError : public BookOpenError {
 public:
  BookTooLargeError() : BookOpenError("This file holds far more than any book does") {}
};

struct ReadLimits {
  // Inflated or decompressed bytes, over every entry, record and stream read from the file.
  std::uint64_t inflatedBytes = 256ull << 20;
  // Elements, text runs, comments and the like, over every document parsed from the file (a parsed
  // tree costs about 200 bytes a node).
  std::uint64_t markupNodes = 1'000'000;
  // Characters of markup text, over every document parsed from the file.
  std::uint64_t markupText = 128ull << 20;
  // One PDF stream that draws (a page's content, a form, a pattern, a glyph): poppler keeps every letter
  // such a stream shows, some 40 bytes for each byte of it, and spends a good part of a second on every
  // megabyte, once to draw the cover and once for the text.
  std::uint64_t pdfDrawingStream = 4u << 20;
};

class ReadBudget {
 public:
  explicit ReadBudget(ReadLimits limits = {}) : limits_(limits) {}

  std::uint64_t inflatedLeft() const { return limits_.inflatedBytes - inflated_; }
  std::uint64_t nodesLeft() const { return limits_.markupNodes - nodes_; }
  std::uint64_t textLeft() const { return limits_.markupText - text_; }

  // Each throws BookTooLargeError when the spending goes past what is left (what is left is then spent).
  void spendInflated(std::uint64_t bytes) { spend(inflated_, limits_.inflatedBytes, bytes); }
  void spendMarkup(std::uint64_t nodes, std::uint64_t text) {
    spend(nodes_, limits_.markupNodes, nodes);
    spend(text_, limits_.markupText, text);
  }

 private:
  static void spend(std::uint64_t& spent, std::uint64_t limit, std::uint64_t amount) {
    if (amount > limit - spent) {
      spent = limit;
      throw BookTooLargeError();
    }
    spent += amount;
  }

  ReadLimits limits_;
  std::uint64_t inflated_ = 0;
  std::uint64_t nodes_ = 0;
  std::uint64_t text_ = 0;
};

}  // namespace tomelin::library
