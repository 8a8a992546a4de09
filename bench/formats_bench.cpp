// Reading facts from large books, and laying out a large TXT book: import speed depends on these.
#include <benchmark/benchmark.h>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/plain_text_book.h"
#include "core/library/formats/testing/book_fixtures.h"

namespace {

using namespace tomelin::library;
using namespace tomelin::library::fixtures;

// Gives about 160 characters of prose, 158 plus the digits of i, so the builders below can reach a
// target size by adding paragraphs until it is passed.
std::string paragraph(int i) {
  return "Paragraph " + std::to_string(i) +
         " of a long book, where the road goes on and on, past the river and the hills, and the travellers talk "
         "about everything they have seen along the way.";
}

// About 5 MB: 200 chapters of 25 kB and a 1200 × 1800 cover.
const std::string& largeEpub() {
  // Built by the lambda on the first call and kept for the whole process. The benchmark function
  // is entered several times while the iteration count is being found, and later entries reuse
  // these bytes.
  static const std::string bytes = [] {
    EpubSpec spec;
    spec.chapters.clear();
    for (int c = 0; c < 200; ++c) {
      // The size is tested before each addition, so a chapter ends less than one paragraph past
      // 25,000 bytes. The size reached so far also serves as the paragraph's number, which keeps
      // the paragraphs within a chapter different.
      std::string chapter = "<h2>Chapter " + std::to_string(c) + "</h2>";
      while (chapter.size() < 25000) chapter += "<p>" + paragraph(static_cast<int>(chapter.size())) + "</p>\n";
      spec.chapters.push_back(chapter);
    }
    spec.cover = jpegBytes(solidPicture(1200, 1800, 90, 60, 30));
    return epubBytes(spec);
  }();
  return bytes;
}

// Many pages with little on each: one paragraph of about 160 characters a page.
const std::string& largePdf() {
  static const std::string bytes = [] {
    PdfSpec spec;
    spec.pages.clear();
    for (int p = 0; p < 1000; ++p) spec.pages.push_back({paragraph(p)});
    spec.info = {{"Title", "A Thousand Pages"}, {"Author", "Pat Long"}};
    return pdfBytes(spec);
  }();
  return bytes;
}

// About 2 MB once PalmDOC-compressed.
const std::string& largeMobi() {
  static const std::string bytes = [] {
    MobiSpec spec;
    spec.html = "<html><body>";
    for (int i = 0; spec.html.size() < 8'000'000; ++i) spec.html += "<p>" + paragraph(i) + "</p>";
    spec.html += "</body></html>";
    spec.cover = jpegBytes(solidPicture(1200, 1800, 30, 60, 90));
    return mobiBytes(spec);
  }();
  return bytes;
}

const std::string& largeText() {
  static const std::string bytes = [] {
    std::string text = "Title: The Long Text\nAuthor: Ann Lee\n\n";
    for (int i = 0; text.size() < 10'000'000; ++i) {
      // Every 200 paragraphs a heading comes first: i = 0 gives CHAPTER 1, i = 200 gives CHAPTER
      // 2. At about 190 bytes a paragraph the text ends with some 260 chapters.
      if (i % 200 == 0) text += "CHAPTER " + std::to_string(i / 200 + 1) + "\n\n";
      text += paragraph(i) + "\nand a second line of it.\n\n";
    }
    return text;
  }();
  return bytes;
}

// The book is handed over as bytes in memory and no file of that name is written, so disk speed
// stays out of the figures.
void readFacts(benchmark::State& state, const std::string& bytes, const char* name) {
  for (auto _ : state) benchmark::DoNotOptimize(readBookFacts(bytes, name));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// The book is an argument of readFacts, so it is finished before the timed loop starts.
void BM_FactsOfEpub5MB(benchmark::State& state) { readFacts(state, largeEpub(), "large.epub"); }
void BM_FactsOfPdf1000Pages(benchmark::State& state) { readFacts(state, largePdf(), "large.pdf"); }
void BM_FactsOfMobi2MB(benchmark::State& state) { readFacts(state, largeMobi(), "large.mobi"); }

void BM_OpenPlainText10MB(benchmark::State& state) {
  const std::string& bytes = largeText();
  for (auto _ : state) benchmark::DoNotOptimize(openPlainTextBook(bytes, "long.txt"));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

BENCHMARK(BM_FactsOfEpub5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactsOfPdf1000Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactsOfMobi2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPlainText10MB)->Unit(benchmark::kMillisecond);

}  // namespace
