// Importing a library from disk, one file at a time as the program does: 200 distinct EPUBs of about
// 300 KB each, and a folder of mixed formats. Reports books per second and the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <random>

#include "core/library/formats/testing/book_fixtures.h"
#include "core/library/import/import_commands.h"
#include "core/service/core.h"
#include "core/testing/temp_folder.h"

namespace {

using namespace tomelin;
namespace fx = library::fixtures;

// The temporary stream is closed at the end of the statement, so the file is complete on return.
// Binary mode keeps the bytes unchanged on every platform.
void write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A noisy picture compresses badly, so each book carries about 300 KB like a real one with a cover.
std::string noiseCover(int seed) {
  std::mt19937 random(seed);
  library::Picture picture = fx::solidPicture(300, 250, 0, 0, 0);
  // 300 × 250 pixels of four bytes make 300,000 random bytes, each the low byte of one generator
  // value. The seed is the book's number, so covers differ between books but repeat from run to
  // run.
  for (auto& byte : picture.rgba) byte = static_cast<std::uint8_t>(random());
  return fx::pngBytes(picture);
}

// Book and chapter numbers appear in each paragraph, so texts differ between books. The mixed
// folder gives each format its own chapter number for the same reason.
std::string chapterText(int book, int chapter) {
  std::string text;
  for (int p = 0; p < 40; ++p)
    text += "<p>Book " + std::to_string(book) + ", chapter " + std::to_string(chapter) +
            ": habits grow from small steps taken every day, and a calm mind keeps them going.</p>";
  return text;
}

void runImport(benchmark::State& state, const std::filesystem::path& folder, size_t expected) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new folder and core for each iteration, made while the clock is stopped, so the import
    // starts with an empty library.
    testing::TempFolder data;
    service::Core core({data.path(), nullptr});
    core.invokeAndWait("settings.put", {{"key", "genre_lookup"}, {"value", "0"}});
    std::atomic<bool> stop{false};
    state.ResumeTiming();
    auto batch = library::importBatch(core, {folder.string()}, [](auto&&...) {}, stop);
    state.PauseTiming();
    // A file that was skipped or failed would make the import look faster, so any count but the
    // expected one voids the run.
    if (batch.notice.added != static_cast<int64_t>(expected)) state.SkipWithError("not every book was added");
    state.ResumeTiming();
  }
  // The framework divides this total by the measured time: 200 books in 4 seconds would show as
  // 50.
  state.counters["books_per_second"] =
      benchmark::Counter(static_cast<double>(expected * state.iterations()), benchmark::Counter::kIsRate);
  // The peak is in KiB on Linux and covers the life of the process, including the building of the
  // fixtures. When both benchmarks run together, the second can't show less than the first.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_memory_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Import200Epubs(benchmark::State& state) {
  testing::TempFolder source;
  for (int i = 0; i < 200; ++i) {
    fx::EpubSpec spec;
    spec.title = "Small Steps, Volume " + std::to_string(i + 1);
    spec.chapters = {chapterText(i, 1), chapterText(i, 2), chapterText(i, 3)};
    spec.cover = noiseCover(i);
    write(source.path() / ("book-" + std::to_string(i) + ".epub"), fx::epubBytes(spec));
  }
  runImport(state, source.path(), 200);
}
// One iteration, so the files are written and imported once. Real time also counts work done on
// threads other than the benchmark's own.
BENCHMARK(Import200Epubs)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void ImportMixedFolder(benchmark::State& state) {
  testing::TempFolder source;
  // Twenty rounds of five formats give the 100 books that runImport expects below; a format added
  // here must raise that number.
  for (int i = 0; i < 20; ++i) {
    std::string n = std::to_string(i);
    fx::EpubSpec epub;
    epub.title = "Epub " + n;
    epub.chapters = {chapterText(i, 1)};
    write(source.path() / ("e" + n + ".epub"), fx::epubBytes(epub));
    fx::MobiSpec mobi;
    mobi.fullName = "Mobi " + n;
    mobi.html = "<html><body>" + chapterText(i, 2) + "</body></html>";
    write(source.path() / ("m" + n + ".mobi"), fx::mobiBytes(mobi));
    fx::Fb2Spec fb2;
    fb2.title = "Fiction " + n;
    fb2.sections = {chapterText(i, 3)};
    write(source.path() / ("f" + n + ".fb2"), fx::fb2Bytes(fb2));
    fx::PdfSpec pdf;
    pdf.info["Title"] = "Pdf " + n;
    pdf.pages = {{"Page one of pdf " + n}, {"Page two"}};
    write(source.path() / ("p" + n + ".pdf"), fx::pdfBytes(pdf));
    write(source.path() / ("t" + n + ".txt"), "Title: Text " + n + "\n\n" + chapterText(i, 4));
  }
  runImport(state, source.path(), 100);
}
BENCHMARK(ImportMixedFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
