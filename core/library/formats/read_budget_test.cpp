/*
 * Tests that the cost of reading is counted and refused at its limits, mostly with small files
 * that inflate or parse to far more. Whole books go through errorOf and readAll, which turn a
 * refusal into its message; comparing that with kTooLarge tells it from other failures to open.
 * The later tests hand a ReadBudget straight to the PDF stream check, the ZIP archive and the XML
 * parser, and what is left in it shows what was spent.
 */
#include "core/library/formats/read_budget.h"

#include <gtest/gtest.h>

#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/markup.h"
#include "core/library/formats/pdf_streams.h"
#include "core/library/formats/testing/bomb_fixtures.h"
#include "core/library/formats/zip_archive.h"

namespace tomelin::library {
namespace {

using namespace fixtures;

const std::string kTooLarge = BookTooLargeError().what();

std::string errorOf(std::string_view bytes, std::string_view name) {
  try {
    readBookFacts(bytes, name);
  } catch (const BookOpenError& e) {
    return e.what();
  }
  return "";
}

// Everything a reader gives, read the way the import reads it; the error's text, or "" and the sample.
std::pair<std::string, std::string> readAll(std::string_view bytes, std::string_view name, const ReadLimits& limits) {
  try {
    auto reader = openBookReader(bytes, name, limits);
    reader->metadata();
    reader->cover();
    return {"", reader->sampleText()};
  } catch (const BookOpenError& e) {
    return {e.what(), ""};
  }
}

TEST(ReadBookFacts, RefusesFilesThatHoldFarMoreThanABook) {
  // 5,242,880 bytes pass the default limit of 4,194,304 for one drawing stream and stay far below
  // the 256 MiB for the whole file.
  EXPECT_EQ(errorOf(pdfStreamBomb(5u << 20), "bomb.pdf"), kTooLarge) << "a PDF page drawn by 5 MB of text";
  // The markup bombs under a smaller node limit, so that they are refused sooner (the limit is what they
  // run into, at any size).
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;
  };
  const Case cases[] = {
      {"a spine naming one section of 10 MB of empty paragraphs 40 times", epubSpineBomb(10'000'000, 40), "bomb.epub"},
      {"65,535 MOBI records over one 1 MB block of empty markup", mobiRecordBomb(), "bomb.mobi"},
  };
  // One section holds over 1.4 million paragraphs and one MOBI block nearly 150,000 elements, so
  // each passes 100,000 nodes even without its repeats.
  for (const auto& c : cases) EXPECT_EQ(readAll(c.bytes, c.name, {.markupNodes = 100'000}).first, kTooLarge) << c.what;
}

TEST(ReadBookFacts, MobiTextAfterLongMarkupIsFound) {
  // A MOBI book whose text starts after 3 MB of markup without text.
  MobiSpec mobi;
  mobi.compress = false;
  // The comment yields no text, so a reader that sampled only the first part of the markup would
  // return nothing.
  mobi.html = "<html><body><!--" + std::string(3u << 20, '-') + "--><p>Hello after the comment</p></body></html>";
  EXPECT_EQ(trimText(readBookFacts(mobiBytes(mobi), "late.mobi").facts.sampleText), "Hello after the comment");
}

TEST(ReadBookFacts, PagesNoBookHasGiveNoCoverButTheirFacts) {
  // One page is hugely tall, the other half a point high. Losing the cover must not cost the other
  // facts, and the title comes from the file name.
  for (double height : {300'000'000.0, 0.5}) {
    ImportFacts facts = readBookFacts(pdfTallPage(height), "odd page.pdf");
    EXPECT_FALSE(facts.coverData.has_value()) << height;
    EXPECT_EQ(facts.title, "odd page") << height;
  }
}

// The same book read with a limit it fits in, and with one it is just too large for.
TEST(BookReaderLimits, EachLimitRefusesOnlyWhatGoesPastIt) {
  std::string paragraphs;
  for (int i = 0; i < 5000; ++i) paragraphs += "<p>w</p>";  // 10,000 nodes: 5,000 elements and their text
  EpubSpec epub;
  epub.chapters = {paragraphs};
  Fb2Spec fb2;
  fb2.sections = {paragraphs};
  std::string cover = pngBytes(solidPicture(300, 300, 1, 2, 3));
  // The subtraction needs a PNG of at most 400,000 bytes; a larger one would wrap it.
  cover += std::string(400'000 - cover.size(), '\0');  // a picture of 400 kB, stored as it is
  std::string cbz = zipBytes({{"1.png", cover}});
  // Comments bring the stream just past 100,000 bytes, between the two limits below, while the
  // single Tj leaves text for the sample.
  std::string drawing = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n";
  while (drawing.size() < 100'000) drawing += "% a comment\n";
  MobiSpec mobi;
  for (int i = 0; i < 20000; ++i) mobi.html += "<p>w</p>";  // 160 kB of markup, 20,000 characters of text
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;
    ReadLimits fits, tooSmall;
  };
  // Each pair of limits brackets the file's cost: 5,000 one-letter paragraphs are 10,000 nodes and
  // 5,000 characters. In the zipped FictionBook they take 40,000 bytes, and the markup around them
  // carries it past the smaller limit. The PDF appears twice, once for each limit that can stop
  // it.
  const Case cases[] = {
      {"EPUB nodes", epubBytes(epub), "b.epub", {.markupNodes = 12'000}, {.markupNodes = 9'000}},
      {"FictionBook nodes", fb2Bytes(fb2), "b.fb2", {.markupNodes = 12'000}, {.markupNodes = 9'000}},
      {"FictionBook text", fb2Bytes(fb2), "b.fb2", {.markupText = 6'000}, {.markupText = 4'000}},
      {"zipped FictionBook inflated bytes", zipDeflatedBytes({{"b.fb2", deflateBytes(fb2Bytes(fb2)), {}}}), "b.fbz",
       {.inflatedBytes = 45'000}, {.inflatedBytes = 40'000}},
      {"comic inflated bytes", cbz, "b.cbz", {.inflatedBytes = 420'000}, {.inflatedBytes = 380'000}},
      {"MOBI decompressed bytes", mobiBytes(mobi), "b.mobi", {.inflatedBytes = 170'000}, {.inflatedBytes = 150'000}},
      {"PDF drawing stream", pdfWithContent(deflateBytes(drawing, true)), "b.pdf", {.pdfDrawingStream = 110'000},
       {.pdfDrawingStream = 90'000}},
      {"PDF streams", pdfWithContent(deflateBytes(drawing, true)), "b.pdf", {.inflatedBytes = 110'000},
       {.inflatedBytes = 90'000}},
  };
  for (const auto& c : cases) {
    auto [error, sample] = readAll(c.bytes, c.name, c.fits);
    EXPECT_EQ(error, "") << c.what;
    // The comic is a single picture and has no text to sample.
    if (std::string_view(c.name) != "b.cbz") {
      EXPECT_NE(trimText(sample), "") << c.what;
    }
    EXPECT_EQ(readAll(c.bytes, c.name, c.tooSmall).first, kTooLarge) << c.what;
  }
}

TEST(BookReaderLimits, MobiTextRecordsAreDecompressedOnce) {
  // 40,000 characters behind 960 kB of markup, with two-byte characters cut by record ends: reading the
  // sample decompresses each record once, so a limit just above the book's markup is enough.
  MobiSpec mobi;
  mobi.html = "<html><body>";
  for (int i = 0; i < 40000; ++i) mobi.html += "<span class=\"a\">\u00e9</span>";
  mobi.html += "</body></html>";
  mobi.multibyteTrailer = true;
  // Each span is 25 bytes, so the markup is 1,000,026 bytes; the spare 1,000 could not pay for a
  // second pass.
  auto [error, sample] = readAll(mobiBytes(mobi), "b.mobi", {.inflatedBytes = mobi.html.size() + 1000});
  EXPECT_EQ(error, "");
  EXPECT_EQ(textLength(sample), 40001u);
  // A character decoded in halves at a record end would show up as U+FFFD.
  EXPECT_EQ(sample.find("\uFFFD"), std::string::npos);
}

TEST(CheckPdfStreams, DrawingStreamsHaveTheirOwnLimitAndPicturesAreLeftOut) {
  // 5,000 bytes once inflated: over the drawing limit of 4,000 but within the budget of 10,000, so
  // a refusal below comes from the drawing limit.
  Deflated once = deflateRepeated("0 0 m 1 1 l S\n", 5000, true);
  std::string twice = deflateBytes(once.bytes, true).bytes;
  auto stream = [](const std::string& dict, const std::string& data) { return "1 0 obj\n<< " + dict + " >>\nstream\n" + data + "\nendstream\nendobj\n"; };
  struct Case {
    const char* what;
    std::string bytes;
    bool refused;
    std::uint64_t spent;
  };
  // The false /Length 9 must not cut the count short, and /Fl is the short name of FlateDecode.
  // Font programs and object streams spend from the budget without the drawing limit; the picture
  // and the uncompressed stream spend nothing. `spent` is not compared for refused cases.
  const Case cases[] = {
      {"page content", stream("/Length 9 /Filter /FlateDecode", once.bytes), true, 0},
      {"a form, inflated twice", stream("/Subtype /Form /Filter [/FlateDecode /FlateDecode]", twice), true, 0},
      {"font program", stream("/Length1 5000 /Filter /FlateDecode", once.bytes), false, 5000},
      {"object stream", stream("/Type /ObjStm /N 3 /Filter /Fl", once.bytes), false, 5000},
      {"picture", stream("/Type /XObject /Subtype /Image /Filter /FlateDecode", once.bytes), false, 0},
      {"not compressed", stream("/Length 5000", std::string(5000, ' ')), false, 0},
  };
  for (const auto& c : cases) {
    ReadBudget budget({.inflatedBytes = 10'000});
    bool refused = false;
    try {
      checkPdfStreams("%PDF-1.4\n" + c.bytes, budget, 4000);
    } catch (const BookTooLargeError&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused) << c.what;
    if (!c.refused) {
      EXPECT_EQ(10'000 - budget.inflatedLeft(), c.spent) << c.what;
    }
  }
  // The font program got past the same drawing limit above, so here it is the budget of 4,000 that
  // runs out.
  ReadBudget small({.inflatedBytes = 4'000});
  EXPECT_THROW(checkPdfStreams(stream("/Length1 5000 /Filter /FlateDecode", once.bytes), small, 4000), BookTooLargeError);
}

TEST(ZipArchive, CountsWhatComesOutNotWhatTheArchiveClaims) {
  Deflated large = deflateRepeated("abc", 1u << 20);
  std::string bytes = zipDeflatedBytes({{"claims-small", large, 1000}, {"claims-huge", large, 0xFFFFFFF0}, {"honest", large, {}}});
  // 1.5 MiB pays for one of the 1 MiB entries but not for two. Had an entry with a false size been
  // charged in full, the honest one could not be read.
  ReadBudget budget({.inflatedBytes = 3u << 19});
  ZipArchive archive(bytes, &budget);
  EXPECT_FALSE(archive.read("claims-small").has_value());
  EXPECT_FALSE(archive.read("claims-huge").has_value());
  EXPECT_EQ(archive.read("honest").value_or("").size(), 1u << 20);
  EXPECT_FALSE(archive.read("honest", 1000).has_value());
  // Only the honest entry's megabyte was spent: reading it again goes past the budget.
  EXPECT_THROW(archive.read("honest"), BookTooLargeError);
}

TEST(ParseXml, EntitiesCannotMultiplyTheText) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  // Each entity names the one before it ten times, so k would expand to ten billion copies of a.
  for (char c = 'b'; c <= 'k'; ++c)
    laughs += std::string("<!ENTITY ") + c + " \"" + [&] {
      std::string refs;
      for (int k = 0; k < 10; ++k) refs += std::string("&") + char(c - 1) + ";";
      return refs;
    }() + "\">";
  laughs += "]><r>&k;</r>";
  ReadBudget budget;
  try {
    XmlDocument doc = parseXml(laughs, &budget);
    EXPECT_LT(textContent(rootElement(doc.get())).size(), 1'000'000u);
  } catch (const BookTooLargeError&) {
  }
  // Holds after a parsed document and after a refusal alike. A text budget that ran out would
  // leave nothing, since a failed spending uses up the rest, so a stop by the text limit fails
  // here.
  EXPECT_GT(budget.textLeft(), ReadLimits().markupText / 2);
}

}  // namespace
}  // namespace tomelin::library
