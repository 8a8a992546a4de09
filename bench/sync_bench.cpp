// The sync engine between two devices over loopback, against the real tomelin-cloud and PostgreSQL:
// a first sync of a large library up from one device and down to a fresh one (1,000 books' rows, 100,000
// pages read, 5,000 highlights), and a sync with nothing changed, with the number of requests it sends.
// Targets: each first sync under 10 s; nothing changed under 100 ms with at most one request per table.
#include <benchmark/benchmark.h>

#include <memory>

#include "cloud/testing/cloud_process.h"
#include "core/net/http_client.h"
#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/sync/sync_engine.h"
#include "core/testing/temp_folder.h"

namespace {

using tomelin::cloud::testing::CloudProcess;
namespace store = tomelin::store;
namespace sync = tomelin::sync;

struct Device {
  tomelin::testing::TempFolder folder;
  store::SystemClock clock;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store st{sql};
  store::StoreHandle& db = st.getStore();
  tomelin::net::CurlHttpClient http{clock};

  sync::SyncReport sync(const tomelin::cloud::testing::Account& account, int64_t* requests = nullptr) {
    sync::Remote remote({CloudProcess::shared().url(), CloudProcess::shared().key()}, http, account.accessToken,
                        account.id);
    sync::SyncDeps deps{db, remote, clock, folder.path()};
    auto report = sync::runSync(deps);
    if (requests) *requests = remote.requestCount();
    return report;
  }

  // The library of a long-time reader: rows only (the files stay out of the measure).
  void fill() {
    std::string now = store::isoFromMs(clock.nowMs());
    db.transaction([&] {
      for (int b = 0; b < 1000; ++b) {
        std::string id = "book-" + std::to_string(b);
        db.execute(
            "INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, total_pages, "
            "section_chars, added_at, updated_at, file_available) VALUES ($1, $2, 'An Author', 'epub', $3, $4, 123456, $5, "
            "100, '[12000,34000,56000]', $6, $6, 0)",
            {id, "Title " + std::to_string(b), id + ".epub", "hash" + id, "books/" + id + ".epub", now});
        for (int p = 1; p <= 100; ++p)
          db.execute(
              "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ($1, $2, $3, '2027-01-15', 'd')",
              {id, p, now});
      }
      for (int h = 0; h < 5000; ++h)
        db.execute(
            "INSERT INTO highlights (id, book_id, anchor, color, text, page, sort_key, created_at, updated_at) "
            "VALUES ($1, $2, 'epubcfi(/6/4!/4/2,/1:0,/1:20)', 'yellow', 'a sentence worth keeping', 3, $3, $4, $4)",
            {"h" + std::to_string(h), "book-" + std::to_string(h % 1000), h, now});
    });
  }
};

void BM_SyncFirstUpThenDownThenNothing(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto account = CloudProcess::shared().signUp("sync-bench");
    auto a = std::make_unique<Device>();
    auto b = std::make_unique<Device>();
    a->fill();
    state.ResumeTiming();

    auto t0 = std::chrono::steady_clock::now();
    auto up = a->sync(account);
    auto t1 = std::chrono::steady_clock::now();
    auto down = b->sync(account);
    auto t2 = std::chrono::steady_clock::now();
    int64_t requests = 0;
    auto nothing = b->sync(account, &requests);
    auto t3 = std::chrono::steady_clock::now();

    auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
    state.counters["first_up_s"] = seconds(t0, t1);
    state.counters["first_down_s"] = seconds(t1, t2);
    state.counters["nothing_changed_ms"] = seconds(t2, t3) * 1000;
    state.counters["nothing_changed_requests"] = static_cast<double>(requests);
    state.counters["rows_up"] = static_cast<double>(up.pushed());
    int64_t applied = 0;
    for (const auto& [name, n] : down.tables) applied += n.applied;
    state.counters["rows_down"] = static_cast<double>(applied);
    if (nothing.pushed() != 0 || !nothing.changed.empty()) state.SkipWithError("a sync with nothing changed changed something");
  }
}
BENCHMARK(BM_SyncFirstUpThenDownThenNothing)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
