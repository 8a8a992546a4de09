// The one interface every book format's reader implements, and the choice of reader by a file's content
// and name. A reader is made from the file's bytes (which must outlive it) and answers the book's own
// metadata, its cover picture and the sample of its text. Opening failures throw BookOpenError.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/library/formats/book_titles.h"
#include "core/library/formats/cover_picture.h"
#include "core/library/formats/read_budget.h"

namespace tomelin::library {

enum class BookFormat { Epub, Pdf, Mobi, Fb2, ZippedFb2, Cbz, Txt, Unknown };

std::string_view formatName(BookFormat format);  // "epub", "pdf", "mobi", "fb2", "fbz", "cbz", "txt", "unknown"

// By content and name: a ZIP archive is a comic (".cbz"), a zipped FictionBook (".fb2.zip", ".fbz") or an
// EPUB; "%PDF-" is a PDF; a Palm database of a MOBI book is MOBI (also AZW3 and AZW); a name ending
// ".fb2" is FictionBook; a name ending ".txt" is plain text. Anything else is Unknown.
BookFormat detectBookFormat(std::string_view bytes, std::string_view fileName);

// The picture a book carries for its cover: encoded bytes as stored in the book, or drawn (a PDF page).
struct CoverPicture {
  std::string encoded;
  std::optional<Picture> drawn;
};

class BookReader {
 public:
  virtual ~BookReader() = default;
  virtual BookMetadata metadata() const = 0;
  virtual std::optional<CoverPicture> cover() const = 0;
  // Up to 40,000 characters of the book's text (more is allowed; the caller cuts).
  virtual std::string sampleText() const = 0;
};

// Throws BookOpenError with the reason, or CopyProtectedError for a password-protected PDF. Everything the
// reader does, opening and every answer after it, spends from one budget with these limits; when it runs
// out, the call throws BookTooLargeError.
std::unique_ptr<BookReader> openBookReader(std::string_view bytes, std::string_view fileName, const ReadLimits& limits = {});

std::unique_ptr<BookReader> openEpubReader(std::string_view bytes, const ReadLimits& limits = {});
std::unique_ptr<BookReader> openPdfReader(std::string_view bytes, const ReadLimits& limits = {});
std::unique_ptr<BookReader> openMobiReader(std::string_view bytes, const ReadLimits& limits = {});
std::unique_ptr<BookReader> openFb2Reader(std::string_view xml, const ReadLimits& limits = {});
std::unique_ptr<BookReader> openZippedFb2Reader(std::string_view bytes, const ReadLimits& limits = {});
std::unique_ptr<BookReader> openComicReader(std::string_view bytes, const ReadLimits& limits = {});

constexpr std::size_t kSampleLength = 40000;

// Natural name order: digit runs compare as numbers ("2" before "10"), letters without regard to case.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace tomelin::library
