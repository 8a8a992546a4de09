// The sync engine between devices with their own data folders, against a real tomelin-cloud.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "cloud/testing/cloud_process.h"
#include "core/net/http_client.h"
#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/sync/stats_reset.h"
#include "core/sync/sync_engine.h"
#include "core/testing/temp_folder.h"

namespace tomelin::sync {
namespace {

using cloud::testing::CloudProcess;
namespace fs = std::filesystem;

constexpr int64_t kStart = 1'800'000'000'000;

// One device: its own data folder and database, a clock of its own, and a way to run a sync.
struct Device {
  testing::TempFolder folder;
  store::FakeClock clock{kStart};
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store store{sql};
  store::StoreHandle& db = store.getStore();
  net::CurlHttpClient curl{clock};
  std::string deviceId;

  explicit Device(const std::string& id) : deviceId(id) { store::putSetting(db, "device_id", id, now()); }

  std::string now() const { return store::isoFromMs(clock.nowMs()); }
  std::string today() const { return store::localDay(clock); }

  SyncReport sync(const cloud::testing::Account& account, net::HttpClient* http = nullptr,
                  const std::string& url = CloudProcess::shared().url()) {
    Remote remote({url, CloudProcess::shared().key()}, http ? *http : curl, account.accessToken, account.id);
    SyncDeps deps{db, remote, clock, folder.path()};
    return runSync(deps);
  }
  void fetch(const cloud::testing::Account& account, const std::string& bookId) {
    Remote remote({CloudProcess::shared().url(), CloudProcess::shared().key()}, curl, account.accessToken, account.id);
    SyncDeps deps{db, remote, clock, folder.path()};
    fetchBookFile(deps, bookId);
  }

  // A book as the import leaves it: the file in books/, not uploaded yet.
  void importBook(const std::string& id, const std::string& title, const std::string& bytes,
                  const std::string& format = "epub") {
    fs::create_directories(folder.path() / "books");
    std::ofstream(folder.path() / "books" / (id + "." + format), std::ios::binary) << bytes;
    db.execute(
        "INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, added_at, "
        "updated_at) VALUES ($1, $2, 'Ann Author', $3, $4, $5, $6, $7, $8, $8)",
        {id, title, format, title + "." + format, "hash-" + id, static_cast<int64_t>(bytes.size()),
         "books/" + id + "." + format, now()});
  }
  void readPage(const std::string& book, int page) {
    db.execute(
        "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT DO NOTHING",
        {book, page, now(), today(), deviceId});
  }
  void addSeconds(const std::string& book, int seconds) {
    db.execute(
        "INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT DO UPDATE SET seconds = seconds + excluded.seconds, updated_at = excluded.updated_at",
        {book, today(), deviceId, seconds, now()});
  }
  void highlight(const std::string& id, const std::string& book, const std::string& color) {
    db.execute(
        "INSERT INTO highlights (id, book_id, anchor, color, text, page, sort_key, created_at, updated_at) "
        "VALUES ($1, $2, 'epubcfi(/6/2)', $3, 'words', 3, 30, $4, $4) "
        "ON CONFLICT DO UPDATE SET color = excluded.color, updated_at = excluded.updated_at",
        {id, book, color, now()});
  }
  void eraseHighlight(const std::string& id) {
    db.execute("UPDATE highlights SET deleted_at = $2, updated_at = $2 WHERE id = $1", {id, now()});
  }
  void setting(const std::string& key, const std::string& value) { store::putSetting(db, key, value, now()); }
  void goal(int pages) {
    db.execute(
        "INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ($1, $2, $3) "
        "ON CONFLICT DO UPDATE SET pages = excluded.pages, updated_at = excluded.updated_at",
        {today(), pages, now()});
  }

  // The synced content of every table, without the local bookkeeping, for comparing devices.
  Json content() {
    Json out = Json::object();
    auto rows = [&](const std::string& sql) {
      Json list = Json::array();
      for (auto& r : db.select(sql)) list.push_back(r);
      return list;
    };
    out["books"] = rows(
        "SELECT id, title, author, genre, genre_is_manual, format, file_name, file_hash, file_size, storage_path, "
        "cover_data, total_pages, section_chars, finished_at, last_opened_at, added_at, updated_at, deleted_at, "
        "shelf_position FROM books ORDER BY id");
    out["pages_read"] = rows("SELECT book_id, page, read_at, local_date, device_id FROM pages_read ORDER BY book_id, page");
    out["reading_positions"] = rows("SELECT book_id, cfi, page, updated_at FROM reading_positions ORDER BY book_id");
    out["goal_log"] = rows("SELECT effective_date, pages, updated_at FROM goal_log ORDER BY effective_date");
    out["settings"] = rows("SELECT key, value, updated_at FROM settings WHERE key <> 'device_id' ORDER BY key");
    out["shelves"] = rows("SELECT id, name, sort_order, manual_order, user_created, updated_at, deleted_at FROM shelves ORDER BY id");
    out["highlights"] = rows(
        "SELECT id, book_id, anchor, color, text, page, sort_key, created_at, updated_at, deleted_at FROM highlights "
        "ORDER BY id");
    out["focus_time"] = rows("SELECT local_date, device_id, kind, seconds, updated_at FROM focus_time ORDER BY 1, 2, 3");
    out["reading_time"] = rows("SELECT book_id, local_date, device_id, seconds, updated_at FROM reading_time ORDER BY 1, 2, 3");
    out["page_time"] = rows("SELECT book_id, page, device_id, seconds, updated_at FROM page_time ORDER BY 1, 2, 3");
    return out;
  }
  Json value(const std::string& sql, const store::Params& params = {}) {
    auto r = db.select(sql, params);
    return r.empty() ? Json() : r[0].begin().value();
  }
};

// The devices sync in turn until a round in which none of them sends anything.
void settle(std::vector<Device*> devices, const cloud::testing::Account& account) {
  for (int round = 0; round < 6; ++round) {
    int64_t pushed = 0;
    for (Device* d : devices) pushed += d->sync(account).pushed();
    if (pushed == 0) return;
  }
  ADD_FAILURE() << "the devices still had rows to send after six rounds";
}
void settle(Device& a, Device& b, const cloud::testing::Account& account) { settle({&a, &b}, account); }

TEST(SyncEngine, TwoDevicesOnOneAccountEndWithTheSameMergedLibrary) {
  auto account = CloudProcess::shared().signUp("sync-two");
  Device a("device-a"), b("device-b");
  auto tick = [&](int64_t ms) {
    a.clock.advance(ms);
    b.clock.advance(ms);
  };

  a.importBook("book-1", "Dune", std::string(3000, 'x'));
  a.readPage("book-1", 1);
  a.sync(account);
  EXPECT_EQ(a.value("SELECT file_uploaded FROM books"), 1);
  EXPECT_EQ(a.value("SELECT storage_path FROM books"), account.id + "/book-1.epub");

  // B learns of the book without its file, and downloads it on first open.
  b.sync(account);
  EXPECT_EQ(b.value("SELECT file_available FROM books WHERE id = 'book-1'"), 0);
  EXPECT_EQ(b.value("SELECT stored_path FROM books WHERE id = 'book-1'"), "books/book-1.epub");
  EXPECT_FALSE(fs::exists(b.folder.path() / "books/book-1.epub"));
  b.fetch(account, "book-1");
  EXPECT_EQ(b.value("SELECT file_available FROM books WHERE id = 'book-1'"), 1);
  std::ifstream file(b.folder.path() / "books/book-1.epub", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(3000, 'x'));

  // The same day on both: page 2 read first on B, later on A; both keep B's earlier reading.
  tick(60'000);
  b.readPage("book-1", 2);
  tick(60'000);
  a.readPage("book-1", 2);
  a.readPage("book-1", 3);
  a.addSeconds("book-1", 40);
  b.addSeconds("book-1", 25);

  // Highlights: each device makes one; then A changes B's, and B erases A's.
  a.highlight("h-a", "book-1", "yellow");
  b.highlight("h-b", "book-1", "green");
  settle(a, b, account);
  tick(10'000);
  a.highlight("h-b", "book-1", "pink");
  tick(10'000);
  b.eraseHighlight("h-a");

  // Settings and goals: the later write wins on both.
  a.setting("reader.font_size", "18");
  b.goal(30);
  tick(5'000);
  b.setting("reader.font_size", "21");
  a.goal(35);
  settle(a, b, account);

  Json merged = a.content();
  EXPECT_EQ(merged, b.content());
  EXPECT_EQ(merged["pages_read"].size(), 3u);
  EXPECT_EQ(merged["pages_read"][1]["device_id"], "device-b");
  EXPECT_EQ(merged["reading_time"].size(), 2u);  // one row per device
  EXPECT_EQ(a.value("SELECT sum(seconds) FROM reading_time"), 65);
  EXPECT_EQ(a.value("SELECT color FROM highlights WHERE id = 'h-b'"), "pink");
  EXPECT_FALSE(a.value("SELECT deleted_at FROM highlights WHERE id = 'h-a'").is_null());
  EXPECT_EQ(a.value("SELECT value FROM settings WHERE key = 'reader.font_size'"), "21");
  EXPECT_EQ(a.value("SELECT pages FROM goal_log"), 35);
  // Each device keeps its own id.
  EXPECT_EQ(a.value("SELECT value FROM settings WHERE key = 'device_id'"), "device-a");
  EXPECT_EQ(b.value("SELECT value FROM settings WHERE key = 'device_id'"), "device-b");

  // Nothing changed: nothing is sent and nothing is applied.
  SyncReport quiet = a.sync(account);
  EXPECT_EQ(quiet.pushed(), 0);
  EXPECT_TRUE(quiet.changed.empty());
}

TEST(SyncEngine, BooksMergeFieldByField) {
  auto account = CloudProcess::shared().signUp("sync-books");
  Device a("device-a"), b("device-b");
  a.importBook("book-1", "Emma", "emma");
  settle(a, b, account);

  // Finished on both (B earlier), removed on A, renamed on B later.
  b.clock.advance(1000);
  b.db.execute("UPDATE books SET finished_at = $1, updated_at = $1", {b.now()});
  a.clock.advance(2000);
  a.db.execute("UPDATE books SET finished_at = $1, deleted_at = $1, updated_at = $1", {a.now()});
  fs::remove(a.folder.path() / "books/book-1.epub");
  b.clock.advance(5000);
  b.db.execute("UPDATE books SET title = 'Emma (annotated)', updated_at = $1", {b.now()});
  std::string bFinished = b.value("SELECT finished_at FROM books").get<std::string>();
  std::string aDeleted = a.value("SELECT deleted_at FROM books").get<std::string>();
  settle(a, b, account);

  EXPECT_EQ(a.content()["books"], b.content()["books"]);
  EXPECT_EQ(b.value("SELECT title FROM books"), "Emma (annotated)");
  EXPECT_EQ(b.value("SELECT finished_at FROM books"), bFinished);
  EXPECT_EQ(b.value("SELECT deleted_at FROM books"), aDeleted);
  // The deletion removed B's file and the cloud's copy.
  EXPECT_EQ(b.value("SELECT file_available FROM books"), 0);
  EXPECT_FALSE(fs::exists(b.folder.path() / "books/book-1.epub"));
  EXPECT_TRUE(b.value("SELECT storage_path FROM books").is_null());
  EXPECT_EQ(CloudProcess::shared().send("GET", "/storage/v1/object/authenticated/books/" + account.id + "/book-1.epub",
                                        account.accessToken).status,
            404);
}

TEST(SyncEngine, FilesTooLargeForTheCloudStayHereAndAreNeverTriedAgain) {
  auto account = CloudProcess::shared().signUp("sync-large");
  Device a("device-a"), b("device-b");
  a.importBook("big", "Big Book", std::string(CloudProcess::kFileSizeLimit + 10, 'b'), "pdf");
  a.importBook("odd", "Odd Book", "odd bytes", "djvu");
  SyncReport first = a.sync(account);
  EXPECT_EQ(first.skippedFiles, std::vector<std::string>{"Big Book"});
  EXPECT_EQ(a.value("SELECT file_uploaded FROM books WHERE id = 'big'"), -1);
  EXPECT_TRUE(a.sync(account).skippedFiles.empty());

  // The other format went up as plain bytes; the refused book's row still travels, without a file.
  auto odd = CloudProcess::shared().send("GET", "/storage/v1/object/authenticated/books/" + account.id + "/odd.djvu",
                                         account.accessToken);
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body, "odd bytes");
  b.sync(account);
  EXPECT_EQ(b.value("SELECT file_uploaded FROM books WHERE id = 'big'"), 0);
  try {
    b.fetch(account, "big");
    FAIL() << "a book never uploaded cannot be fetched";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::permanent);
    EXPECT_STREQ(e.what(), "This book’s file was never uploaded from the device it was added on.");
  }
  EXPECT_EQ(b.value("SELECT file_available FROM books WHERE id = 'big'"), 0);
}

TEST(SyncEngine, StatsResetOnOneDeviceRemovesOlderReadingsEverywhereOnce) {
  auto account = CloudProcess::shared().signUp("sync-reset");
  Device a("device-a"), b("device-b");
  a.importBook("book-1", "Ulysses", "u");
  a.readPage("book-1", 1);
  b.readPage("book-1", 9);  // read on B before the reset, sent only after it
  a.db.execute("UPDATE books SET finished_at = $1, updated_at = $1", {a.now()});
  a.addSeconds("book-1", 30);
  settle(a, b, account);
  ASSERT_EQ(a.value("SELECT count(*) FROM pages_read"), 2);

  a.clock.advance(60'000);
  b.clock.advance(60'000);
  resetStatistics(a.db, a.now());
  b.clock.advance(1000);
  b.readPage("book-1", 2);  // after the reset: stays
  b.addSeconds("book-1", 5);
  settle(a, b, account);

  for (Device* d : {&a, &b}) {
    SCOPED_TRACE(d->deviceId);
    EXPECT_EQ(d->value("SELECT group_concat(page) FROM pages_read"), "2");
    EXPECT_EQ(d->value("SELECT sum(seconds) FROM reading_time"), 5);
    EXPECT_TRUE(d->value("SELECT finished_at FROM books").is_null());
  }
  EXPECT_EQ(a.content(), b.content());
  // Applied once: later readings from before the reset time are not removed by later runs.
  b.db.execute("UPDATE books SET finished_at = $1, updated_at = $2", {b.now(), b.now()});
  SyncReport again = b.sync(account);
  EXPECT_FALSE(again.changed.count("pages_read"));
  EXPECT_FALSE(b.value("SELECT finished_at FROM books").is_null());
  EXPECT_EQ(CloudProcess::shared().send("GET", "/rest/v1/pages_read?select=page", account.accessToken).json().size(), 1u);
}

TEST(SyncEngine, PulledRowsThatFailTheChecksAreSkippedAndTheRestApplied) {
  auto account = CloudProcess::shared().signUp("sync-invalid");
  auto post = [&](const std::string& table, const Json& rows) {
    auto answer = CloudProcess::shared().send("POST", "/rest/v1/" + table, account.accessToken, rows.dump(),
                                              {{"Content-Type", "application/json"}});
    ASSERT_EQ(answer.status, 201) << answer.body;
  };
  std::string t = store::isoFromMs(kStart);
  auto book = [&](const std::string& id, const std::string& format = "epub") {
    return Json{{"id", id}, {"title", "T"}, {"format", format}, {"added_at", t}, {"updated_at", t}};
  };
  post("books", Json::array({book("good"), book("../../escape"), book("bad-format", "../x")}));
  post("highlights", Json::array({{{"id", "h1"}, {"book_id", "good"}, {"updated_at", t}, {"created_at", t}},
                                  {{"id", "h2"}, {"book_id", "nowhere"}, {"updated_at", t}, {"created_at", t}},
                                  {{"id", "h3"}, {"book_id", "good"}, {"updated_at", "not a time"}}}));
  post("settings", Json::array({{{"key", "theme"}, {"value", "dark"}, {"updated_at", t}},
                                {{"key", "device_id"}, {"value", "someone-else"}, {"updated_at", t}}}));
  Device a("device-a");
  SyncReport report = a.sync(account);
  EXPECT_EQ(a.value("SELECT group_concat(id) FROM books"), "good");
  EXPECT_EQ(a.value("SELECT group_concat(id) FROM highlights"), "h1");
  EXPECT_EQ(report.tables["books"].skipped, 2);
  EXPECT_EQ(report.tables["highlights"].skipped, 2);
  EXPECT_EQ(a.value("SELECT value FROM settings WHERE key = 'theme'"), "dark");
  EXPECT_EQ(a.value("SELECT value FROM settings WHERE key = 'device_id'"), "device-a");
  EXPECT_FALSE(fs::exists(a.folder.path().parent_path() / "escape.epub"));

  // A row whose book arrives later is applied then: the cursor waited for it.
  post("books", Json::array({book("nowhere")}));
  a.sync(account);
  EXPECT_EQ(a.value("SELECT group_concat(id) FROM highlights ORDER BY id"), "h1,h2");
}

}  // namespace
}  // namespace tomelin::sync
