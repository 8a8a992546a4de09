// Figures for judging the whole achievement catalogue over ten years of history: about 500,000 pages read
// over 3,650 days (each day's pages spread over an hour and a half of reading, at a different time of day
// from day to day) and 200 books, with reading seconds, focus time, goal changes, highlights and notes.
// The first refresh of a run reads every page row; later refreshes (every minute, and after changes) read
// only the rows added since.
#include <benchmark/benchmark.h>

#include "core/achievements/engine.h"
#include "core/store/sql_service.h"
#include "core/testing/temp_folder.h"

namespace {

using namespace tomelin;

constexpr int64_t kNowMs = 1'797'332'400'000;  // 2026-12-15T09:00:00Z

struct TenYears {
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
  store::FakeClock clock{kNowMs, "Europe/Berlin"};

  TenYears() {
    db.execute("BEGIN");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
        "INSERT INTO books (id, title, author, genre, format, file_name, file_hash, file_size, stored_path, total_pages, "
        "last_opened_at, finished_at, added_at, updated_at) "
        "SELECT 'book-' || i, 'Book ' || i, 'Author', 'Genre ' || (i % 12), 'epub', 'f', 'h' || i, 1, 'p', 2500, "
        "'2026-12-15T08:00:00.000Z', CASE WHEN i % 3 = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', '2017-01-01', '+' || (i * 18) || ' days') END, "
        "'2016-01-01T00:00:00.000Z', '2016-01-01T00:00:00.000Z' FROM n");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 500049) "
        "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) "
        "SELECT 'book-' || ((i / 2500) % 200), i, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', date('2026-12-15', '-' || (3649 - i / 137) || ' days'), "
        "'+' || (5 + (i / 137) % 17) || ' hours', '+' || ((i % 137) * 40) || ' seconds'), "
        "date('2026-12-15', '-' || (3649 - i / 137) || ' days'), 'dev' FROM n");
    db.execute(
        "INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) "
        "SELECT book_id, local_date, 'dev', COUNT(*) * 45, '2026-01-01T00:00:00.000Z' FROM pages_read "
        "GROUP BY book_id, local_date");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3649) "
        "INSERT INTO focus_time (local_date, device_id, kind, seconds, updated_at) "
        "SELECT date('2026-12-15', '-' || i || ' days'), 'dev', k.kind, 1500, '2026-01-01T00:00:00.000Z' "
        "FROM n, (SELECT 'hyper' AS kind UNION ALL SELECT 'scatter') AS k");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
        "INSERT INTO goal_log (effective_date, pages, updated_at) "
        "SELECT date('2016-12-20', '+' || (i * 90) || ' days'), 100 + i * 3, '2026-01-01T00:00:00.000Z' FROM n");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
        "INSERT INTO highlights (id, book_id, anchor, color, text, page, sort_key, created_at, updated_at) "
        "SELECT 'h' || i, 'book-' || (i % 200), 'a', 'c' || (i % 8), 't', i, i, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2017-01-01', '+' || (i / 2) || ' days'), '2026-01-01T00:00:00.000Z' FROM n");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
        "INSERT INTO settings (key, value, updated_at) "
        "SELECT 'book_note:book-' || i, 'a few words of notes about this book', '2026-01-01T00:00:00.000Z' FROM n");
    db.execute("COMMIT");
  }
};

TenYears& history() {
  static TenYears h;
  return h;
}

// Everything read from the database, the page rows included, as the first refresh of a run does.
void CatalogueTenYearsFirstRefresh(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) {
    achievements::GameEngine engine;
    auto r = engine.evaluate(h.db, h.clock);
    benchmark::DoNotOptimize(r);
    if (r.xp < 500'000) state.SkipWithError("history missing");
  }
}
BENCHMARK(CatalogueTenYearsFirstRefresh)->Unit(benchmark::kMillisecond);

// A later refresh, with a page read since the previous one: the whole catalogue judged again.
void CatalogueTenYears(benchmark::State& state) {
  auto& h = history();
  achievements::GameEngine engine;
  engine.evaluate(h.db, h.clock);
  static int64_t page = 1'000'000;  // each run of the benchmark adds pages of its own
  for (auto _ : state) {
    state.PauseTiming();
    h.db.execute("INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) "
                 "VALUES ('book-1', $1, '2026-12-15T08:59:00.000Z', '2026-12-15', 'dev')",
                 {page++});
    state.ResumeTiming();
    auto r = engine.evaluate(h.db, h.clock);
    benchmark::DoNotOptimize(r);
    if (r.xp < 500'000) state.SkipWithError("history missing");
  }
}
BENCHMARK(CatalogueTenYears)->Unit(benchmark::kMillisecond);

}  // namespace
