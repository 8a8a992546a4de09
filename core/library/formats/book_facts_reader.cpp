/*
 * Turns a book file's bytes and name into the facts the library keeps. A .txt file is decoded
 * directly; for the rest the format is detected, copy protection is checked, a reader is opened,
 * and metadata, cover and sample text are taken from it one by one. The protection checks come
 * before opening, so a locked book is reported as locked and not as a parsing failure. Once the
 * reader is open, a part that can't be read is dropped and the others are kept, except when the
 * book is too large, which ends the whole read.
 */
#include "core/library/formats/book_facts_reader.h"

#include <cstdint>

#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/book_titles.h"
#include "core/library/formats/cover_picture.h"
#include "core/library/formats/read_budget.h"
#include "core/library/formats/zip_archive.h"

namespace tomelin::library {
namespace {

constexpr std::size_t kTxtTitleBytes = 8192;
// Room for 40,000 characters of two bytes each. Text in three-byte characters yields a shorter
// sample, about 26,666 characters.
constexpr std::size_t kTxtSampleBytes = 80000;
// An encryption entry lists the book's files; one larger than this is no list of a book's files.
constexpr std::size_t kMaxEncryptionEntry = 16u << 20;

// The two font-obfuscation algorithms: they scramble embedded fonts, not the book's text.
constexpr std::string_view kIdpfFontObfuscation = "http://www.idpf.org/2008/embedding";
constexpr std::string_view kAdobeFontObfuscation = "http://ns.adobe.com/pdf/enc#RC";

// The folder part goes first, so a dot in a folder name is not taken for an extension: "a.b/book"
// gives "". Just the last extension is returned, "zip" for "x.fb2.zip", which is why double
// endings are tested with endsWith.
std::string extensionOf(std::string_view fileName) {
  std::size_t slash = fileName.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : toLowerAscii(base.substr(dot + 1));
}

// Only the text is lowercased, so the ending must be passed in lower case. The size test comes
// first because the subtraction would wrap for a shorter text.
bool endsWith(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && toLowerAscii(text.substr(text.size() - ending.size())) == ending;
}

// Reads four bytes, most significant first; the caller must make sure that at + 3 is inside the
// view. The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over the
// higher ones.
std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

bool isMobiFamily(std::string_view extension) {
  return extension == "mobi" || extension == "azw3" || extension == "azw";
}

// Runs the checks for the file's extension, and for the format its content shows, so that a protected
// MOBI or EPUB is refused even under another name.
void checkCopyProtection(std::string_view bytes, std::string_view extension, BookFormat format) {
  // Either the name or the content is enough to run the check, and the check itself returns false
  // for bytes that are not a MOBI.
  if ((isMobiFamily(extension) || format == BookFormat::Mobi) && mobiHeaderIsProtected(bytes))
    throw CopyProtectedError();
  if ((extension == "epub" || format == BookFormat::Epub) && epubIsProtected(bytes)) throw CopyProtectedError();
}

// Needs no reader and accepts an empty file, whose title then comes from its name. The author is
// taken from the text's own lines only, and the cover stays unset.
ImportFacts readPlainTextFacts(std::string_view bytes, std::string_view fileName) {
  // The pieces are read in the encoding the whole book opens in, so a Windows-1252 book's title shows
  // its accented letters as the text does.
  const bool windows1252 = decodesAsWindows1252(bytes);
  // Lenient decoding is needed because the cut at a byte count can fall inside a character. A file
  // shorter than the length is taken whole.
  auto decodeStart = [&](std::size_t length) {
    std::string_view piece = bytes.substr(0, length);
    return windows1252 ? windows1252ToUtf8(piece) : decodeBookText(piece, DecodeMode::Lenient);
  };
  TitleLines lines = findTitleLines(decodeStart(kTxtTitleBytes));
  ImportFacts result;
  result.title = !lines.title.empty() ? lines.title : titleFromFileName(fileName).title;
  result.author = lines.author;
  result.facts.title = result.title;
  result.facts.author = result.author;
  result.facts.sampleText =
      std::string(cutText(decodeStart(kTxtSampleBytes), kSampleLength));
  return result;
}

// Errors from the protection check and from opening go to the caller; after that, only
// BookTooLargeError is passed on deliberately.
ImportFacts readFacts(std::string_view bytes, std::string_view fileName, bool withCover) {
  std::string extension = extensionOf(fileName);
  if (extension == "txt") return readPlainTextFacts(bytes, fileName);

  BookFormat format = detectBookFormat(bytes, fileName);
  checkCopyProtection(bytes, extension, format);
  std::unique_ptr<BookReader> reader = openBookReader(bytes, fileName);

  ImportFacts result;
  CleanMetadata clean;
  // A file that holds more than any book is refused whole; other failures of one part only lose that part.
  try {
    clean = cleanMetadata(reader->metadata(), fileName);
  } catch (const BookTooLargeError&) {
    // This handler has to stand before the general one, which would otherwise treat an oversized
    // book as one lost part.
    throw;
  } catch (const std::exception&) {
    // With empty metadata the file name is all that is left to give a title.
    clean = cleanMetadata({}, fileName);
  }
  result.title = clean.title;
  result.author = clean.author;
  // The values follow the field order of BookFacts; the last one, the sample text, is filled in
  // below.
  result.facts = {clean.title, clean.author, clean.subjects, clean.description, {}};

  if (withCover) {
    try {
      // A reader may have no cover at all, a picture it has already drawn as pixels, or an encoded
      // one that still has to be decoded.
      if (auto picture = reader->cover())
        result.coverData = picture->drawn ? coverFromDecoded(*picture->drawn) : coverFromPicture(picture->encoded);
    } catch (const BookTooLargeError&) {
      throw;
    } catch (const std::exception&) {
      result.coverData.reset();
    }
  }
  try {
    result.facts.sampleText = std::string(cutText(reader->sampleText(), kSampleLength));
  } catch (const BookTooLargeError&) {
    throw;
  } catch (const std::exception&) {
    result.facts.sampleText.clear();
  }
  return result;
}

}  // namespace

// There is no default label, so compilers that check enum switches can point out a format added
// later. The views refer to literals and stay valid.
std::string_view formatName(BookFormat format) {
  switch (format) {
    case BookFormat::Epub: return "epub";
    case BookFormat::Pdf: return "pdf";
    case BookFormat::Mobi: return "mobi";
    case BookFormat::Fb2: return "fb2";
    case BookFormat::ZippedFb2: return "fbz";
    case BookFormat::Cbz: return "cbz";
    case BookFormat::Txt: return "txt";
    case BookFormat::Unknown: break;
  }
  return "unknown";
}

BookFormat detectBookFormat(std::string_view bytes, std::string_view fileName) {
  if (extensionOf(fileName) == "txt") return BookFormat::Txt;
  if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
    if (endsWith(fileName, ".cbz")) return BookFormat::Cbz;
    if (endsWith(fileName, ".fb2.zip") || endsWith(fileName, ".fbz")) return BookFormat::ZippedFb2;
    return BookFormat::Epub;
  }
  if (bytes.substr(0, 5) == "%PDF-") return BookFormat::Pdf;
  // The size test must come first, since substr throws when its start lies past the end. A Palm
  // database header is 78 bytes long and holds the type and creator at offset 60.
  if (bytes.size() >= 78 && (bytes.substr(60, 8) == "BOOKMOBI" || bytes.substr(60, 8) == "TEXtREAd"))
    return BookFormat::Mobi;
  if (endsWith(fileName, ".fb2")) return BookFormat::Fb2;
  return BookFormat::Unknown;
}

// Callers have two error types to handle: these pass unchanged, and other standard exceptions
// become a BookOpenError with the same message. Both derive from std::runtime_error, so their
// handlers must precede the general one.
std::unique_ptr<BookReader> openBookReader(std::string_view bytes, std::string_view fileName, const ReadLimits& limits) {
  if (bytes.empty()) throw BookOpenError("File not found");
  try {
    switch (detectBookFormat(bytes, fileName)) {
      case BookFormat::Epub: return openEpubReader(bytes, limits);
      case BookFormat::Pdf: return openPdfReader(bytes, limits);
      case BookFormat::Mobi: return openMobiReader(bytes, limits);
      case BookFormat::Fb2: return openFb2Reader(bytes, limits);
      case BookFormat::ZippedFb2: return openZippedFb2Reader(bytes, limits);
      case BookFormat::Cbz: return openComicReader(bytes, limits);
      case BookFormat::Txt:
      case BookFormat::Unknown: break;
    }
  } catch (const CopyProtectedError&) {
    throw;
  } catch (const BookOpenError&) {
    throw;
  } catch (const std::exception& e) {
    throw BookOpenError(e.what());
  }
  // Plain text also ends here, as it has no BookReader.
  throw BookOpenError("File type not supported");
}

bool mobiHeaderIsProtected(std::string_view bytes) {
  if (bytes.size() < 90) return false;
  std::string_view kind = bytes.substr(60, 8);
  if (kind != "BOOKMOBI" && kind != "TEXtREAd") return false;
  // Offset 78 holds the position of the first record. It is kept in 64 bits so that adding 14
  // can't wrap round on a 32-bit build.
  std::uint64_t record0 = be32(bytes, 78);
  if (record0 + 14 > bytes.size()) return false;
  // The encryption type is the two bytes at 12 and 13 of the record, so a record at 100 needs a
  // file of at least 114 bytes.
  auto at = static_cast<std::size_t>(record0) + 12;
  unsigned encryption = static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
  return encryption != 0;
}

// Searches the entry's text for Algorithm attributes instead of parsing the XML. One value other
// than the two font algorithms is enough to call the book protected; a book without the entry is
// not.
bool epubIsProtected(std::string_view bytes) {
  std::optional<std::string> entry;
  try {
    // The archive is given a pointer to the budget, so the budget is declared first and outlives
    // it.
    ReadBudget budget;
    ZipArchive archive(bytes, &budget);
    entry = archive.read("META-INF/encryption.xml", kMaxEncryptionEntry);
  } catch (const std::exception&) {
    return false;  // a file that is no archive is not refused here; opening it will say what is wrong
  }
  if (!entry) return false;
  std::string_view text = *entry;
  constexpr std::string_view kName = "Algorithm";
  // Every continue below still runs the step expression, so the search moves on past a match that
  // turns out not to be an attribute.
  for (std::size_t pos = text.find(kName); pos != std::string_view::npos; pos = text.find(kName, pos + 1)) {
    std::size_t i = pos + kName.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    std::size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = text.substr(i + 1, close - i - 1);
    if (value != kIdpfFontObfuscation && value != kAdobeFontObfuscation) return true;
  }
  return false;
}

ImportFacts readBookFacts(std::string_view bytes, std::string_view fileName) {
  return readFacts(bytes, fileName, true);
}

// Skips decoding and re-encoding a cover, which is wasted work when only the classifier's facts
// are wanted.
BookFacts readFactsOnly(std::string_view bytes, std::string_view fileName) {
  return readFacts(bytes, fileName, false).facts;
}

}  // namespace tomelin::library
