// Figures for the library page's one call, "library.view", over a library of 5,000 books: every book with
// a cover picture (about 20 KB each, as imports store them), 400 of them opened with 120 pages read and a
// position, 1,000 finished, start dates, 40 genres and the seeded shelves. Measured as the command runs
// on the core thread: the view built, turned into JSON and written out as the windows send it. Target:
// under 50 ms.
#include <benchmark/benchmark.h>

#include "core/library/view/library_view.h"
#include "core/library/import/book_import.h"
#include "core/store/days.h"
#include "core/store/sql_service.h"
#include "core/testing/temp_folder.h"

namespace {

using namespace tomelin;

struct FiveThousandBooks {
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
  store::FakeClock clock{*store::parseIso("2026-12-15T12:00:00Z", store::TimeZone("UTC")), "UTC"};

  FiveThousandBooks() {
    // Set-up only: written in one transaction.
    db.execute("BEGIN");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
        "INSERT INTO books (id, title, author, genre, format, file_name, file_hash, file_size, stored_path, cover_data, "
        "total_pages, last_opened_at, finished_at, added_at, updated_at) "
        "SELECT 'book-' || i, 'Book number ' || i || ' of the café', 'Author ' || (i % 700) || ', Some', "
        "'Genre ' || (i % 40), 'epub', 'f.epub', 'h' || i, 1, 'books/f.epub', "
        "'data:image/jpeg;base64,' || hex(randomblob(10000)), 320, "
        "CASE WHEN i < 1400 THEN strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-15', '-' || i || ' hours') END, "
        "CASE WHEN i >= 400 AND i < 1400 THEN strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-14', '-' || i || ' hours') END, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2020-01-01', '+' || i || ' hours'), '2026-01-01T00:00:00.000Z' FROM n");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 400 * 120 - 1) "
        "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) "
        "SELECT 'book-' || (i / 120), i % 120 + 1, strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-01', '+' || (i % 120) || ' minutes'), "
        "'2026-12-01', 'dev' FROM n");
    db.execute(
        "INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) "
        "SELECT book_id, local_date, 'dev', COUNT(*) * 60, '2026-12-01T00:00:00.000Z' FROM pages_read "
        "GROUP BY book_id, local_date");
    db.execute(
        "INSERT INTO reading_positions (book_id, cfi, page, updated_at) "
        "SELECT book_id, 'cfi', MAX(page), '2026-12-01T00:00:00.000Z' FROM pages_read GROUP BY book_id");
    db.execute("COMMIT");
    // The first view seeds the shelves, makes the genre shelves and fills in the start dates.
    library::LibraryViewOptions options;
    options.seed = true;
    auto first = library::buildLibraryView(db, clock, options);
    if (first.books.size() != 5000 || first.currentlyReading.size() != 400)
      throw std::runtime_error("the library was not set up");
  }
};

FiveThousandBooks& library() {
  static FiveThousandBooks l;
  return l;
}

void LibraryViewFiveThousandBooks(benchmark::State& state) {
  auto& l = library();
  size_t bytes = 0;
  library::LibraryViewOptions options;
  options.focusLock = "book-7";
  for (auto _ : state) {
    std::string text = library::libraryViewJson(library::buildLibraryView(l.db, l.clock, options)).dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(LibraryViewFiveThousandBooks)->Unit(benchmark::kMillisecond);

void LibrarySearchFiveThousandBooks(benchmark::State& state) {
  auto& l = library();
  for (auto _ : state) {
    auto results = library::searchLibrary(l.db, "cafe author 12", "");
    if (results.bookIds.empty()) state.SkipWithError("no results");
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(LibrarySearchFiveThousandBooks)->Unit(benchmark::kMillisecond);

}  // namespace
