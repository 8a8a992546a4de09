// Figures for a book with 10,000 highlights: loading its list (what the reader page does at every
// opening and sync) and exporting it as Markdown and as JSON.
#include <benchmark/benchmark.h>

#include "core/highlights/highlight_export.h"
#include "core/highlights/highlight_store.h"
#include "core/store/sql_service.h"
#include "core/testing/temp_folder.h"

namespace {

using namespace tomelin;

// The order of the members matters: each is built from the one before it, and they are destroyed
// in reverse, so the database is closed before its folder goes.
struct TenThousand {
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();

  TenThousand() {
    db.execute(
        "INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, added_at, "
        "updated_at) VALUES ('b', 'A Long Book', 'Author', 'epub', 'f', 'h', 1, 'p', '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z')");
    // Highlight i covers offsets i * 200 to i * 200 + 150, leaving gaps of 50, so none overlap.
    // Pages hold 1,500 offsets by whole-number division: i = 7 (offset 1,400) is on page 1, i = 8
    // (1,600) on page 2, and the last on page 1,334. The eight colours get 1,250 highlights each.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
        "INSERT INTO highlights (id, book_id, anchor, color, text, page, sort_key, created_at, updated_at) "
        "SELECT 'h' || i, 'b', 'flow2:o' || (i * 200) || '-' || (i * 200 + 150), "
        "CASE i % 8 WHEN 0 THEN 'red' WHEN 1 THEN 'orange' WHEN 2 THEN 'yellow' WHEN 3 THEN 'green' "
        "WHEN 4 THEN 'blue' WHEN 5 THEN 'indigo' WHEN 6 THEN 'violet' ELSE 'pink' END, "
        "'A highlighted passage of about a sentence, long enough to look like one a reader marks, number ' || i, "
        "1 + i * 200 / 1500, i * 200, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n");
    nlohmann::json chapters = nlohmann::json::array();
    // Chapters start at pages 1, 23, 45 and so on up to 1,299, so the highlights run through all
    // 60 and the last one takes pages 1,299 to 1,334.
    for (int c = 0; c < 60; ++c) chapters.push_back({{"label", "Chapter " + std::to_string(c + 1)}, {"startPage", 1 + c * 22}});
    highlights::saveChapterPages(folder.path(), "b", chapters);
  }
};

// One book shared by the three benchmarks and built outside their timed loops. A benchmark that
// changed its rows would alter what the others measure.
TenThousand& book() {
  static TenThousand b;
  return b;
}

void LoadTenThousand(benchmark::State& state) {
  auto& b = book();
  for (auto _ : state) benchmark::DoNotOptimize(highlights::loadHighlights(b.db, "b"));
}
BENCHMARK(LoadTenThousand)->Unit(benchmark::kMillisecond);

void ExportMarkdown(benchmark::State& state) {
  auto& b = book();
  for (auto _ : state)
    benchmark::DoNotOptimize(highlights::exportHighlights(b.db, b.folder.path(), "b", highlights::ExportFormat::Markdown));
}
BENCHMARK(ExportMarkdown)->Unit(benchmark::kMillisecond);

// Same rows and same call as the Markdown export with only the format changed, so the two figures
// can be compared directly.
void ExportJson(benchmark::State& state) {
  auto& b = book();
  for (auto _ : state)
    benchmark::DoNotOptimize(highlights::exportHighlights(b.db, b.folder.path(), "b", highlights::ExportFormat::Json));
}
BENCHMARK(ExportJson)->Unit(benchmark::kMillisecond);

}  // namespace
