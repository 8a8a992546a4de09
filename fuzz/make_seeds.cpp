// Writes a small seed corpus for every fuzz target, made by the same builders the tests use.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/library/formats/testing/book_fixtures.h"

using namespace tomelin::library;
using namespace tomelin::library::fixtures;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <folder>\n";
    return 2;
  }
  std::filesystem::path root = argv[1];
  int count = 0;
  // One count runs across all targets, so the epub seeds are seed0 and seed1 and the first mobi
  // one is seed2. Adding a seed in the middle renames those after it.
  auto seed = [&](const std::string& target, const std::string& bytes) {
    std::filesystem::create_directories(root / target);
    std::ofstream(root / target / ("seed" + std::to_string(count++)), std::ios::binary) << bytes;
  };
  std::string png = pngBytes(solidPicture(8, 12, 10, 20, 30, 128));

  EpubSpec epub;
  epub.cover = png;
  epub.subjects = {"History"};
  epub.description = "<p>About</p>";
  seed("epub", epubBytes(epub));
  // The spec is reused, so the second book keeps the cover, subject and description and differs
  // only in what is set here.
  epub.version = 2;
  epub.coverStyle = CoverStyle::GuidePage;
  epub.encryptionXml = "<encryption><EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/></encryption>";
  seed("epub", epubBytes(epub));

  MobiSpec mobi;
  mobi.cover = png;
  mobi.multibyteTrailer = true;
  mobi.html = "<html><body><p>Some text, some text, some more text.</p><mbp:pagebreak/><p>Caf\u00e9</p></body></html>";
  seed("mobi", mobiBytes(mobi));
  // Copied after mobi is filled in, so both versions share cover, trailer and text, and the
  // combined file holds the same book twice.
  MobiSpec kf8 = mobi;
  kf8.version = 8;
  seed("mobi", mobiBytes(kf8));
  seed("mobi", combinedMobiBytes(mobi, kf8));

  Fb2Spec fb2;
  fb2.cover = png;
  fb2.notes = "note";
  std::string fb2Xml = fb2Bytes(fb2);
  seed("fb2", fb2Xml);
  seed("fbz", zipBytes({{"book.fb2", fb2Xml}}));

  // Plain text order would put 10.png before 2.png; number order puts 2.png first.
  seed("cbz", zipBytes({{"2.png", png}, {"10.png", png}, {"ComicInfo.xml", "<ComicInfo><Title>T</Title><Writer>W</Writer></ComicInfo>"}}));

  PdfSpec pdf;
  pdf.info = {{"Title", "T"}, {"Author", "A"}, {"Keywords", "a, b"}};
  // One page has text alone, the other a picture and no text.
  pdf.pages = {{"Hello"}, {"", solidPicture(4, 4, 200, 0, 0)}};
  seed("pdf", pdfBytes(pdf));
  pdf.locked = true;
  seed("pdf", pdfBytes(pdf));

  seed("txt", "Title: A Book\nAuthor: Ann Lee\n\nCHAPTER ONE\n\nSome text.\nMore text.\n\nChapter 2\n\nIV.\n");
  seed("txt", utf16Bytes(u"Title: Wide\r\nText", true));
  // E9, 93 and 94 are not valid UTF-8 here; in Windows-1252 they are an accented e and curly
  // quotes, so decoding has to fall back.
  seed("txt", "caf\xE9 \x93quoted\x94");

  Picture picture = solidPicture(9, 7, 1, 2, 3, 100);
  // One picture in five formats, so each image decoder starts from a valid file.
  for (const auto& bytes : {pngBytes(picture), jpegBytes(picture), gifBytes(picture), bmpBytes(picture), webpBytes(picture)})
    seed("picture", bytes);
  std::cout << count << " seeds written to " << root << "\n";
  return 0;
}
