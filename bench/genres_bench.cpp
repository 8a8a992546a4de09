// Genre classification speed: one book with a full 40,000-character sample through the whole cascade,
// and the library sort over 2,000 books (no lookups, facts handed in).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/library/genres/choose_shelf.h"
#include "core/library/genres/genres.h"
#include "core/library/shelves/shelves.h"
#include "core/store/migrations.h"
#include "core/store/queries.h"
#include "core/store/sql_service.h"

namespace {

using namespace tomelin;

// Ordinary prose with a sprinkling of the words the text rules count.
std::string sampleText(size_t chars, unsigned seed) {
  static const char* words[] = {"the",   "reader", "habit", "of",      "morning", "walk",   "sleep",
                                "money", "and",    "a",     "quiet",   "focus",   "little", "story",
                                "mind",  "with",   "time",  "routine", "we",      "could"};
  // The standard fixes the generator's output for a given seed, and the plain remainder below
  // keeps the choice of words the same too, so each run classifies the same text.
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < chars) {
    out += words[rng() % std::size(words)];
    // One word in twelve on average ends a sentence.
    out += rng() % 12 == 0 ? ". " : " ";
  }
  // The loop may overshoot by part of a word, so this only ever trims, perhaps in mid-word, to
  // exactly the length asked for.
  out.resize(chars);
  return out;
}

void ClassifyBookWithFullSample(benchmark::State& state) {
  // Different seeds keep the 1,500 characters from being merely the beginning of the 40,000.
  library::BookFacts facts{"A Year of Small Steps", "Jane Doe", {}, sampleText(1500, 1), sampleText(40000, 2)};
  library::ClassifyOptions options;
  options.shelfNames = {"My Favourites", "Stoic Classics"};
  for (auto _ : state) benchmark::DoNotOptimize(library::classifyBook(facts, options));
}
BENCHMARK(ClassifyBookWithFullSample)->Unit(benchmark::kMillisecond);

void SortLibraryOfTwoThousandBooks(benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's database.
  auto folder = std::filesystem::temp_directory_path() / ("tomelin-genres-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // These objects live in a block of their own so that the store and then the service are
    // destroyed before the folder is removed below.
    store::SqlService sql(folder, {{store::kDatabaseUrl, store::leafnestMigrations()}});
    store::Store st(sql);
    auto& db = st.getStore();
    library::seedShelves(db);
    for (int i = 0; i < 2000; ++i) {
      std::string id = "b" + std::to_string(i);
      // The id is also used in the file fields, so no two books share them. With 300 authors over
      // 2,000 books, authors 0 to 199 get seven books each and the others six.
      store::insertBook(db, {id, "Book " + id, "Author " + std::to_string(i % 300), "Uncategorized", "txt",
                             id + ".txt", id, 1, "books/" + id + ".txt", std::nullopt},
                        "2026-01-01T00:00:00.000Z");
    }
    std::string sample = sampleText(40000, 3);
    store::FakeClock clock(1'800'000'000'000);
    library::SortOptions options;
    options.dataFolder = folder;
    // Stands in for reading the stored files, which are never created: whatever the path, the book
    // has no title or author and the same 40,000 characters. The sample is captured by reference
    // and must outlive the sorting.
    options.readFacts = [&](const std::filesystem::path&) { return library::BookFacts{"", "", {}, "", sample}; };
    for (auto _ : state) {
      state.PauseTiming();
      // Undoes the previous sort outside the timing, so the second iteration starts from the same
      // genres as the first.
      db.execute("UPDATE books SET genre = 'Uncategorized'");
      state.ResumeTiming();
      benchmark::DoNotOptimize(library::sortLibrary(db, clock, options));
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(SortLibraryOfTwoThousandBooks)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
