// Reading a book file's facts for the library: the title, author and cover the import stores, and the
// facts (subjects, description, sample text) the genre classifier reads. Every format, with its own
// parsers; no window and no rendering engine needed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/library/formats/book_facts.h"

namespace tomelin::library {

// The file is copy-protected (an encrypted MOBI, an EPUB with encrypted content, a PDF with a password).
class CopyProtectedError : public std::runtime_error {
 public:
  CopyProtectedError() : std::runtime_error("This book is copy-protected") {}
};

// The file could not be opened; what() is the reason to show ("File not found", "File type not supported").
class BookOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For import: copy-protection checks, opening, cleaned metadata, cover and sample. A failure reading the
// cover or the sample gives no cover or an empty sample. Throws CopyProtectedError or BookOpenError.
ImportFacts readBookFacts(std::string_view bytes, std::string_view fileName);

// The same facts without the cover, for sorting books onto shelves from their stored files.
BookFacts readFactsOnly(std::string_view bytes, std::string_view fileName);

// The copy-protection checks on their own. Neither ever throws.
bool mobiHeaderIsProtected(std::string_view bytes);
bool epubIsProtected(std::string_view bytes);

}  // namespace tomelin::library
