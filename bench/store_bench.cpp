// Figures for the shared queries on a real database file: inserting pages read one statement at a time,
// and grouping a large history of pages by day.
#include <benchmark/benchmark.h>

#include "core/store/queries.h"
#include "core/store/sql_service.h"
#include "core/testing/temp_folder.h"

namespace {

using namespace tomelin::store;

struct Fixture {
  tomelin::testing::TempFolder folder;
  SqlService sql{folder.path(), {{kDatabaseUrl, leafnestMigrations()}}};
  Store store{sql};
  StoreHandle& db = store.getStore();
};

void InsertPages100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f;
    std::vector<int64_t> pages(1000);
    for (size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<int64_t>(i + 1);
    state.ResumeTiming();
    for (int book = 0; book < 100; ++book)
      insertPages(f.db, "book-" + std::to_string(book), pages, "2026-01-01T10:00:00.000Z", "2026-01-01", "dev");
    state.PauseTiming();
    benchmark::DoNotOptimize(f.db.select("SELECT COUNT(*) AS n FROM pages_read"));
    state.ResumeTiming();
  }
  state.counters["rows"] = 100'000;
}
BENCHMARK(InsertPages100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void PagesPerDayOver1M(benchmark::State& state) {
  Fixture f;
  // Ten years of days, a million rows, written in one transaction (set-up only).
  f.db.execute("BEGIN");
  f.db.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
      "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) "
      "SELECT 'book-' || (i / 5000), i % 5000, '2026-01-01T00:00:00.000Z', "
      "date('2016-01-01', '+' || (i % 3650) || ' days'), 'dev' FROM n");
  f.db.execute("COMMIT");
  for (auto _ : state) {
    auto days = pagesPerDay(f.db);
    benchmark::DoNotOptimize(days);
    if (days.size() != 3650) state.SkipWithError("wrong day count");
  }
}
BENCHMARK(PagesPerDayOver1M)->Unit(benchmark::kMillisecond);

}  // namespace
