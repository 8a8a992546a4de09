/*
 * Builds small books of each supported format in memory, reads them through the public functions
 * and compares the title, author, subjects, sample text and cover size with what went in. The
 * fixture specs carry defaults, so a test sets just the fields it is about. Failures are compared
 * as short strings obtained from errorOf. Some cases also call the protection checks, the format
 * detection or the plain text opener directly, to show that they agree with the import.
 */
#include "core/library/formats/book_facts_reader.h"

#include <gtest/gtest.h>

#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/plain_text_book.h"
#include "core/library/formats/testing/book_fixtures.h"

namespace tomelin::library {
namespace {

using namespace fixtures;

// The default is narrower than 360 px, so the import keeps it at 120 × 180; a test that wants to
// see a cover shrink has to pass a larger size.
std::string coverPng(int width = 120, int height = 180) { return pngBytes(solidPicture(width, height, 30, 90, 200)); }

// The cover's size, or 0 × 0 when there is none.
std::pair<int, int> coverSize(const ImportFacts& facts) {
  if (!facts.coverData) return {0, 0};
  auto picture = decodePicture(fromDataUrl(*facts.coverData).value_or(""));
  // A cover that is present but can't be decoded gives -1 × -1, so it is not mistaken for a
  // missing one.
  return picture ? std::pair{picture->width, picture->height} : std::pair{-1, -1};
}

// Gives "drm" for a protected book, the message for one that can't be opened, and "" when reading
// succeeds. Another exception type is not caught and fails the test.
std::string errorOf(std::string_view bytes, std::string_view name) {
  try {
    readBookFacts(bytes, name);
  } catch (const CopyProtectedError&) {
    return "drm";
  } catch (const BookOpenError& e) {
    return e.what();
  }
  return "";
}

TEST(DetectBookFormat, ByContentThenName) {
  std::string zip = zipBytes({{"a", "b"}});
  struct Case {
    std::string bytes;
    const char* name;
    BookFormat format;
  };
  // Several names contradict their content on purpose: a ZIP named x.pdf is an EPUB, and PDF bytes
  // named x.epub are a PDF. FictionBook XML is known by its name alone, so as x.xml it is Unknown.
  const Case cases[] = {
      {zip, "x.cbz", BookFormat::Cbz},         {zip, "x.FB2.zip", BookFormat::ZippedFb2},
      {zip, "x.fbz", BookFormat::ZippedFb2},   {zip, "x.pdf", BookFormat::Epub},
      {"%PDF-1.7", "x.epub", BookFormat::Pdf}, {mobiBytes({}), "x.azw3", BookFormat::Mobi},
      {"<FictionBook/>", "x.fb2", BookFormat::Fb2}, {"<FictionBook/>", "x.xml", BookFormat::Unknown},
      {"anything", "x.TXT", BookFormat::Txt},
  };
  for (const auto& c : cases) EXPECT_EQ(detectBookFormat(c.bytes, c.name), c.format) << c.name;
}

TEST(ReadBookFacts, OpeningFailuresCarryTheirMessage) {
  EXPECT_EQ(errorOf("", "x.epub"), "File not found");
  EXPECT_EQ(errorOf("", "x.pdf"), "File not found");
  EXPECT_EQ(errorOf("just words", "x.doc"), "File type not supported");
  // These three have a recognised beginning and fail inside a parser, whose wording is not fixed
  // here; it just must not be empty.
  EXPECT_NE(errorOf("PK\x03\x04 broken", "x.epub"), "");
  EXPECT_NE(errorOf(zipBytes({{"mimetype", "application/epub+zip"}}), "x.epub"), "");
  EXPECT_NE(errorOf("%PDF-1.4 nothing more", "x.pdf"), "");
}

TEST(ReadBookFacts, Epub3WithEverything) {
  EpubSpec spec;
  spec.title = "The Real Title";
  spec.creators = {"Ann Writer", "Bo Second"};
  spec.subjects = {"Fiction", "Mystery"};
  spec.description = "<p>A <b>dark</b>&nbsp;tale</p>";
  spec.chapters = {"<h1>One</h1><p>First &amp; chapter.</p>", "<p>Second chapter.</p>"};
  // The second chapter is outside the linear reading order, yet its text is expected in the
  // sample.
  spec.linear = {true, false};
  spec.cover = coverPng(720, 1080);
  auto facts = readBookFacts(epubBytes(spec), "whatever.epub");
  EXPECT_EQ(facts.title, "The Real Title");
  EXPECT_EQ(facts.author, "Ann Writer, Bo Second");
  EXPECT_EQ(facts.facts.title, "The Real Title");
  EXPECT_EQ(facts.facts.subjects, (std::vector<std::string>{"Fiction", "Mystery"}));
  EXPECT_EQ(facts.facts.description, "A dark tale");
  // Blocks inside a chapter are joined without a gap, as in "OneFirst", and a newline closes each
  // chapter.
  EXPECT_EQ(facts.facts.sampleText, "OneFirst & chapter.\nSecond chapter.\n");
  // 720 × 1080 is halved to the stored width of 360.
  EXPECT_EQ(coverSize(facts), (std::pair{360, 540}));
}

TEST(ReadBookFacts, Epub2CoversByMetaAndByGuide) {
  // With None a picture is still set in the spec, but it must not be reported as a cover.
  for (CoverStyle style : {CoverStyle::Epub2Meta, CoverStyle::GuidePage, CoverStyle::None}) {
    EpubSpec spec;
    spec.version = 2;
    spec.cover = coverPng();
    spec.coverStyle = style;
    auto facts = readBookFacts(epubBytes(spec), "book.epub");
    EXPECT_EQ(coverSize(facts), (style == CoverStyle::None ? std::pair{0, 0} : std::pair{120, 180}));
  }
}

TEST(ReadBookFacts, PlaceholderEpubTitleComesFromTheFileName) {
  EpubSpec spec;
  // A title left behind by a word processor is not believed. With no creators either, both title
  // and author come from the file name, split at " - ".
  spec.title = "Microsoft Word - draft3.docx";
  spec.creators = {};
  auto facts = readBookFacts(epubBytes(spec), "Deep Water - Kim Park.epub");
  EXPECT_EQ(facts.title, "Deep Water");
  EXPECT_EQ(facts.author, "Kim Park");
  EXPECT_EQ(facts.facts.author, "Kim Park");
}

TEST(ReadBookFacts, BrokenXhtmlStillGivesItsText) {
  EpubSpec spec;
  // Unclosed tags, a stray end tag, a bare ampersand and an undeclared entity would each stop a
  // strict XML parser.
  spec.rawChapter = "<html><body><p>Unclosed <i>italic<p>and a stray </div> & ampersand &nbsp; too";
  spec.chapters = {"", "<p>Next</p>"};
  auto facts = readBookFacts(epubBytes(spec), "b.epub");
  EXPECT_NE(facts.facts.sampleText.find("Unclosed italic"), std::string::npos);
  EXPECT_NE(facts.facts.sampleText.find("& ampersand"), std::string::npos);
  // Finding the next chapter shows that the damage does not spread past its own section.
  EXPECT_NE(facts.facts.sampleText.find("Next\n"), std::string::npos);
}

TEST(ReadBookFacts, SampleStopsAt40000CharactersAnd40Sections) {
  EpubSpec spec;
  // A chapter gives 300 letters and a newline, so 40 sections make 12,040 characters: the section
  // limit is reached long before the character limit.
  spec.chapters.assign(45, "<p>" + std::string(300, 'w') + "</p>");
  std::string sample = readBookFacts(epubBytes(spec), "b.epub").facts.sampleText;
  EXPECT_EQ(sample.size(), 40u * 301);
  // Ten chapters of 9,001 characters come to 90,010, so here the character limit cuts the sample.
  spec.chapters.assign(10, "<p>" + std::string(9000, 'w') + "</p>");
  EXPECT_EQ(textLength(readBookFacts(epubBytes(spec), "b.epub").facts.sampleText), 40000u);
}

TEST(ReadBookFacts, EpubEncryption) {
  auto encryption = [](std::vector<std::string> algorithms) {
    std::string xml = "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">";
    // The spaces around the equals sign and the single quotes are legal XML, and the attribute
    // search has to cope with both.
    for (const auto& a : algorithms) xml += "<EncryptedData><EncryptionMethod Algorithm = '" + a + "'/></EncryptedData>";
    return xml + "</encryption>";
  };
  EpubSpec spec;
  spec.encryptionXml = encryption({"http://www.idpf.org/2008/embedding", "http://ns.adobe.com/pdf/enc#RC"});
  EXPECT_FALSE(epubIsProtected(epubBytes(spec)));
  EXPECT_EQ(readBookFacts(epubBytes(spec), "a.epub").title, "A Test Book");
  // One algorithm that is not for fonts makes the book protected, even next to one that is.
  spec.encryptionXml = encryption({"http://www.idpf.org/2008/embedding", "http://www.w3.org/2001/04/xmlenc#aes128-cbc"});
  EXPECT_TRUE(epubIsProtected(epubBytes(spec)));
  EXPECT_EQ(errorOf(epubBytes(spec), "a.epub"), "drm");
  // Bytes that are no archive count as unprotected, which leaves it to the opening step to report
  // them.
  EXPECT_FALSE(epubIsProtected("not a zip at all"));
}

TEST(ReadBookFacts, MobiWithPalmDocAndExth) {
  MobiSpec spec;
  spec.updatedTitle = "Updated Title";
  spec.authors = {"Mo Author", "Co Author"};
  spec.subjects = {"Adventure"};
  spec.description = "A <i>grand</i> trip";
  spec.html = "<html><body>";
  // Roughly 15,000 bytes of HTML, more than the 4,096 bytes a PalmDoc text record holds. The
  // two-byte é makes a character split between records possible.
  for (int i = 0; i < 300; ++i) spec.html += "<p>Line " + std::to_string(i) + " of the caf\u00e9 story, repeated story.</p>";
  spec.html += "<p>THE END</p></body></html>";
  spec.multibyteTrailer = true;
  spec.cover = coverPng(90, 120);
  auto facts = readBookFacts(mobiBytes(spec), "x.mobi");
  EXPECT_EQ(facts.title, "Updated Title");
  EXPECT_EQ(facts.author, "Mo Author, Co Author");
  EXPECT_EQ(facts.facts.subjects, std::vector<std::string>{"Adventure"});
  EXPECT_EQ(facts.facts.description, "A grand trip");
  EXPECT_EQ(facts.facts.sampleText.rfind("Line 0 of the caf\u00e9 story, repeated story.Line 1", 0), 0u);
  // The last line and the end marker show that the text was read through to its end, still below
  // the sample limit.
  EXPECT_NE(facts.facts.sampleText.find("Line 299 of the caf\u00e9 story, repeated story.THE END\n"), std::string::npos);
  EXPECT_EQ(coverSize(facts), (std::pair{90, 120}));

  // The same book stored without compression must give the same sample. With the updated title
  // gone, the full name takes its place.
  spec.compress = false;
  spec.updatedTitle.reset();
  spec.fullName = "Full Name Title";
  auto plain = readBookFacts(mobiBytes(spec), "x.mobi");
  EXPECT_EQ(plain.title, "Full Name Title");
  EXPECT_EQ(plain.facts.sampleText, facts.facts.sampleText);
}

// A combined file holds the older MOBI and the KF8 version of one book. The two parts get
// different titles and texts here, so the result shows which was read.
TEST(ReadBookFacts, Azw3AndCombinedFilesPreferTheKf8Part) {
  MobiSpec kf8;
  kf8.version = 8;
  kf8.updatedTitle = "Kf8 Title";
  kf8.html = "<html><body><p>New format text</p></body></html>";
  auto azw3 = readBookFacts(mobiBytes(kf8), "x.azw3");
  EXPECT_EQ(azw3.title, "Kf8 Title");
  EXPECT_EQ(azw3.facts.sampleText, "New format text\n");

  MobiSpec old;
  old.updatedTitle = "Old Title";
  old.html = "<html><body><p>Old format text</p></body></html>";
  old.cover = coverPng(60, 90);
  // Both parts have the same picture, so the cover check holds whichever part supplies it.
  kf8.cover = old.cover;
  auto combined = readBookFacts(combinedMobiBytes(old, kf8), "x.azw");
  EXPECT_EQ(combined.title, "Kf8 Title");
  EXPECT_EQ(combined.facts.sampleText, "New format text\n");
  EXPECT_EQ(coverSize(combined), (std::pair{60, 90}));
}

// The variants are made by overwriting bytes in place with the same number of bytes, which leaves
// the other offsets in the file as they were.
TEST(MobiHeaderCheck, OnlyAReadableHeaderWithEncryptionIsProtected) {
  MobiSpec spec;
  spec.encryption = 2;
  std::string protectedFile = mobiBytes(spec);
  EXPECT_TRUE(mobiHeaderIsProtected(protectedFile));
  EXPECT_EQ(errorOf(protectedFile, "x.mobi"), "drm");
  EXPECT_EQ(errorOf(protectedFile, "renamed.epub"), "drm");  // the content says MOBI

  // One byte less than the 90 the check asks for.
  EXPECT_FALSE(mobiHeaderIsProtected(protectedFile.substr(0, 89)));
  std::string foreign = protectedFile;
  foreign.replace(60, 8, "BOOKPDF!");
  EXPECT_FALSE(mobiHeaderIsProtected(foreign));
  std::string textRead = protectedFile;
  textRead.replace(60, 8, "TEXtREAd");
  EXPECT_TRUE(mobiHeaderIsProtected(textRead));
  std::string farOffset = protectedFile;
  // A first record far past the end of the file must give false and not a read outside the buffer.
  farOffset.replace(78, 4, "\x7F\xFF\xFF\xFF");
  EXPECT_FALSE(mobiHeaderIsProtected(farOffset));
  spec.encryption = 0;
  EXPECT_FALSE(mobiHeaderIsProtected(mobiBytes(spec)));
}

TEST(ReadBookFacts, FictionBookPlainAndZipped) {
  Fb2Spec spec;
  spec.authors = {{"Fiona", "Writer"}, {"Gus", "Second"}};
  spec.genres = {"sf_fantasy", "adventure"};
  spec.sections = {"<title><p>One</p></title><p>First section text.</p>", "<p>Second.</p>"};
  spec.cover = coverPng(100, 150);
  spec.notes = "A footnote";
  std::string xml = fb2Bytes(spec);
  // One XML document is read in three wrappings: plain, zipped beside an unrelated text file, and
  // zipped under an .xml name. The facts must be the same each time.
  for (const auto& [bytes, name] : {std::pair{xml, std::string("b.fb2")},
                                    std::pair{zipBytes({{"readme.txt", "hi"}, {"book.fb2", xml}}), std::string("b.fb2.zip")},
                                    std::pair{zipBytes({{"book.xml", xml}}), std::string("b.fbz")}}) {
    auto facts = readBookFacts(bytes, name);
    EXPECT_EQ(facts.title, "A FictionBook") << name;
    EXPECT_EQ(facts.author, "Fiona Writer, Gus Second") << name;
    EXPECT_EQ(facts.facts.subjects, (std::vector<std::string>{"sf_fantasy", "adventure"})) << name;
    EXPECT_EQ(facts.facts.description, "An exciting tale. Second line.") << name;
    // The exact comparison also shows that the footnote set in the spec stays out of the sample.
    EXPECT_EQ(facts.facts.sampleText, "OneFirst section text.\nSecond.\n") << name;
    EXPECT_EQ(coverSize(facts), (std::pair{100, 150})) << name;
  }
}

TEST(ReadBookFacts, ComicArchives) {
  // The sizes differ so that the cover tells which page was chosen: 01.png is the small one and
  // comes first, though it is third in the archive.
  std::string small = coverPng(50, 75), large = coverPng(80, 120);
  std::string cbz = zipBytes({{"10.png", large}, {"2.png", large}, {"01.png", small}, {"notes.txt", "x"},
                              {"ComicInfo.xml", "<ComicInfo><Title>Space Cats</Title><Writer>Lee Drawer</Writer></ComicInfo>"}});
  auto facts = readBookFacts(cbz, "Whatever.cbz");
  EXPECT_EQ(facts.title, "Space Cats");
  EXPECT_EQ(facts.author, "Lee Drawer");
  EXPECT_EQ(facts.facts.sampleText, "");
  EXPECT_EQ(coverSize(facts), (std::pair{50, 75}));
  // Without ComicInfo.xml the file name supplies both facts, and its underscores become spaces.
  auto untitled = readBookFacts(zipBytes({{"p1.png", small}}), "Space_Cats - Lee Drawer.cbz");
  EXPECT_EQ(untitled.title, "Space Cats");
  EXPECT_EQ(untitled.author, "Lee Drawer");
  EXPECT_NE(errorOf(zipBytes({{"a.txt", "no pictures"}}), "x.cbz"), "");
  // Digits compare as numbers and case is ignored. By plain byte order "Page10.jpg" would come
  // before "page2.jpg".
  EXPECT_TRUE(naturalLess("page2.jpg", "Page10.jpg"));
  EXPECT_FALSE(naturalLess("page10.jpg", "page2.jpg"));
}

TEST(ReadBookFacts, PdfInfoTextAndCover) {
  PdfSpec spec;
  spec.info = {{"Title", "Pdf Title"}, {"Author", "Pat Author"}, {"Subject", "Physics"}, {"Keywords", "atoms; light, waves"}};
  spec.pages = {{"Page one words"}, {"Page (two) words"}};
  auto facts = readBookFacts(pdfBytes(spec), "x.pdf");
  EXPECT_EQ(facts.title, "Pdf Title");
  EXPECT_EQ(facts.author, "Pat Author");
  // The subject comes first, followed by the keywords split at both semicolons and commas.
  EXPECT_EQ(facts.facts.subjects, (std::vector<std::string>{"Physics", "atoms", "light", "waves"}));
  EXPECT_EQ(facts.facts.sampleText, "Page one words\nPage (two) words\n");
  // The page is drawn 360 wide; 360 × 792 / 612 = 465.9 gives 466, the shape of a US Letter page.
  EXPECT_EQ(coverSize(facts), (std::pair{360, 466}));

  PdfSpec pictures;
  pictures.width = 200, pictures.height = 300;
  // A page with a picture and no text still adds its newline to the sample.
  pictures.pages = {{"", solidPicture(20, 30, 250, 0, 0)}};
  auto pictureOnly = readBookFacts(pdfBytes(pictures), "report - final.pdf");
  EXPECT_EQ(pictureOnly.title, "report - final");
  EXPECT_EQ(pictureOnly.author, "");
  EXPECT_EQ(pictureOnly.facts.sampleText, "\n");
  auto cover = decodePicture(fromDataUrl(pictureOnly.coverData.value_or("")).value_or(""));
  ASSERT_TRUE(cover);
  // A 200-wide page is below the cover width and is not enlarged.
  EXPECT_EQ(cover->width, 200);
  EXPECT_EQ(cover->height, 300);
  // The index is the first byte of pixel (100, 150), the centre of the 200 × 300 cover.
  EXPECT_GT(cover->rgba[4 * (150 * 200 + 100)], 200);  // red, drawn from the page's picture
  EXPECT_LT(cover->rgba[4 * (150 * 200 + 100) + 1], 60);
}

TEST(ReadBookFacts, PdfSampleReadsThirtyPages) {
  PdfSpec spec;
  spec.pages.clear();
  // Five pages more than the limit, so the text must stop after page 30.
  for (int i = 1; i <= 35; ++i) spec.pages.push_back({"Page " + std::to_string(i)});
  std::string sample = readFactsOnly(pdfBytes(spec), "x.pdf").sampleText;
  EXPECT_NE(sample.find("Page 30\n"), std::string::npos);
  EXPECT_EQ(sample.find("Page 31"), std::string::npos);
}

// The checks made before opening cover MOBI and EPUB only. For a PDF the error comes from opening
// it, and openBookReader passes it on unchanged.
TEST(ReadBookFacts, PasswordProtectedPdfIsCopyProtected) {
  PdfSpec spec;
  spec.locked = true;
  EXPECT_EQ(errorOf(pdfBytes(spec), "x.pdf"), "drm");
}

TEST(ReadBookFacts, TextFiles) {
  auto titled = readBookFacts("Title: My Book\nAuthor: Jane Roe\n\nOnce upon a time.", "Other - Name Here.txt");
  EXPECT_EQ(titled.title, "My Book");
  EXPECT_EQ(titled.author, "Jane Roe");
  EXPECT_FALSE(titled.coverData);
  EXPECT_EQ(titled.facts.sampleText, "Title: My Book\nAuthor: Jane Roe\n\nOnce upon a time.");

  auto named = readBookFacts("Just a story.", "The_Long_Road - Ann Lee.txt");
  EXPECT_EQ(named.title, "The Long Road");
  // Unlike a comic or an EPUB, a text file does not get its author from its name.
  EXPECT_EQ(named.author, "");

  // The sample is read leniently from the first 80,000 bytes; the cut character becomes U+FFFD.
  std::string big = std::string(79999, 'a') + "\u00e9" + std::string(100, 'b');
  // The é takes bytes 79,999 and 80,000 counted from zero, so the cut keeps its first byte alone.
  // The replacement character lies far beyond the 40,000 characters that are kept.
  auto sample = readBookFacts(big, "big.txt").facts.sampleText;
  EXPECT_EQ(textLength(sample), 40000u);
  EXPECT_EQ(readBookFacts(fixtures::utf16Bytes(u"Title: Wide\n", true), "w.txt").title, "Wide");
  // An empty .txt is accepted, since it never reaches openBookReader, which refuses empty bytes.
  EXPECT_EQ(readBookFacts("", "Empty Book.txt").title, "Empty Book");
}

// The author literal is split after \xED because a hex escape would take the following "a" as one
// more digit.
TEST(ReadBookFacts, Windows1252TextReadsTitleAndSampleAsTheBookOpens) {
  // "é" is the single byte E9 in Windows-1252; the file as a whole is not UTF-8.
  std::string bytes = "Title: Eclesiast\xE9s\nAuthor: Jos\xE9 Mar\xED" "a\n\nEl sol sale y se pone.\n";
  auto facts = readBookFacts(bytes, "eclesiastes.txt");
  EXPECT_EQ(facts.title, "Eclesiast\u00e9s");
  EXPECT_EQ(facts.author, "Jos\u00e9 Mar\u00eda");
  // Reading these bytes leniently as UTF-8 would leave U+FFFD where the accented letters are.
  EXPECT_EQ(facts.facts.sampleText.find("\uFFFD"), std::string::npos) << facts.facts.sampleText;
  EXPECT_EQ(openPlainTextBook(bytes, "eclesiastes.txt").title, facts.title);
  // Windows-1252 is judged on the whole file, not the first 8,192 bytes.
  std::string late = "Title: Caf\xC3\xA9\n" + std::string(9000, 'a') + "\xE9";
  // The E9 after 9,000 letters makes the whole file Windows-1252, so the bytes C3 A9 in the title
  // read as two characters, Ã and ©, and not as é.
  EXPECT_EQ(readBookFacts(late, "late.txt").title, "Caf\u00c3\u00a9");
  EXPECT_EQ(openPlainTextBook(late, "late.txt").title, "Caf\u00c3\u00a9");
}

// The spec has a cover, so leaving it out must not disturb the other facts.
TEST(ReadFactsOnly, SameFactsWithoutTheCover) {
  EpubSpec spec;
  spec.cover = coverPng();
  spec.subjects = {"History"};
  BookFacts facts = readFactsOnly(epubBytes(spec), "b.epub");
  EXPECT_EQ(facts.title, "A Test Book");
  EXPECT_EQ(facts.author, "Ann Writer");
  EXPECT_EQ(facts.subjects, std::vector<std::string>{"History"});
  EXPECT_EQ(facts.sampleText, "Hello world.\n");
}

}  // namespace
}  // namespace tomelin::library
