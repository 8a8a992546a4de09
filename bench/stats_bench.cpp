// Figures for the statistics over ten years of history: about 500,000 pages read over 3,650 days and
// 200 books, with reading seconds, focus time and goal changes. The snapshot is what the home view, the
// reader and the Stats screen load; the pace list is the Stats screen's "Books you're reading".
#include <benchmark/benchmark.h>

#include "core/progress/stats.h"
#include "core/store/sql_service.h"
#include "core/testing/temp_folder.h"

namespace {

using namespace tomelin;

// Fixed so that each run asks about the same day. The SQL below repeats this date as its anchor,
// so change them together or the history no longer ends on the day being measured.
constexpr const char* kToday = "2026-12-15";

// Member order matters: sql works in folder, storeOwner wraps sql, and db refers to what
// storeOwner hands out. Destruction runs backwards, so the folder goes last.
struct TenYears {
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();

  TenYears() {
    // Set-up only: written in one transaction. Day i gets 137 pages spread over the books read that day.
    db.execute("BEGIN");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, total_pages, "
        "last_opened_at, finished_at, added_at, updated_at) "
        "SELECT 'book-' || i, 'Book ' || i, 'Author', 'epub', 'f', 'h' || i, 1, 'p', 3000, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-12-15', '-' || i || ' hours'), "
        "CASE WHEN i % 3 = 0 THEN '2026-01-01T00:00:00.000Z' END, '2016-01-01T00:00:00.000Z', "
        "'2016-01-01T00:00:00.000Z' FROM n");
    // Rows 0 to 500,049 make 3,650 days of 137 pages, oldest first: i / 137 is 0 for 2016-12-18
    // and 3,649 for 2026-12-15. The book changes every 2,500 rows, so day 18 gives 34 pages to
    // book-0 and 103 to book-1.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 500049) "
        "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) "
        "SELECT 'book-' || ((i / 2500) % 200), i, '2026-01-01T00:00:00.000Z', "
        "date('2026-12-15', '-' || (3649 - i / 137) || ' days'), 'dev' FROM n");
    // Derived from the pages just inserted, so it must run after them. At 45 seconds a page, a day
    // spent on one book comes to 6,165 seconds.
    db.execute(
        "INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) "
        "SELECT book_id, local_date, 'dev', COUNT(*) * 45, '2026-01-01T00:00:00.000Z' FROM pages_read "
        "GROUP BY book_id, local_date");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3649) "
        "INSERT INTO focus_time (local_date, device_id, kind, seconds, updated_at) "
        "SELECT date('2026-12-15', '-' || i || ' days'), 'dev', k.kind, 1500, '2026-01-01T00:00:00.000Z' "
        "FROM n, (SELECT 'hyper' AS kind UNION ALL SELECT 'scatter') AS k");
    // Forty goals, 90 days apart, rise by 3 from 100 to 217 pages.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39) "
        "INSERT INTO goal_log (effective_date, pages, updated_at) "
        "SELECT date('2016-12-20', '+' || (i * 90) || ' days'), 100 + i * 3, '2026-01-01T00:00:00.000Z' FROM n");
    db.execute("COMMIT");
  }
};

// Filled on the first call and then shared. The benchmarks call it before their loops, which keeps
// the fill out of the timings.
TenYears& history() {
  static TenYears h;
  return h;
}

void SnapshotTenYears(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) {
    auto s = progress::loadSnapshot(h.db, kToday);
    benchmark::DoNotOptimize(s);
    if (s.totals.allTime < 500'000) state.SkipWithError("history missing");
  }
}
BENCHMARK(SnapshotTenYears)->Unit(benchmark::kMillisecond);

// Times the load again plus the conversion and the dump, so the gap to SnapshotTenYears is the
// cost of the JSON.
void SnapshotAsJsonTenYears(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) benchmark::DoNotOptimize(progress::snapshotToJson(progress::loadSnapshot(h.db, kToday)).dump());
}
BENCHMARK(SnapshotAsJsonTenYears)->Unit(benchmark::kMillisecond);

void BookPaceTenYears(benchmark::State& state) {
  auto& h = history();
  for (auto _ : state) {
    auto list = progress::loadBookPace(h.db, kToday);
    benchmark::DoNotOptimize(list);
    if (list.size() != 8) state.SkipWithError("wrong pace list");
  }
}
BENCHMARK(BookPaceTenYears)->Unit(benchmark::kMillisecond);

}  // namespace
