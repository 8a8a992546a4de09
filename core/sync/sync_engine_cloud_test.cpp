// The sync engine between devices with their own data folders, against a real tomelin-cloud.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "cloud/testing/cloud_process.h"
#include "core/net/http_client.h"
#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/store/settings.h"
#include "core/sync/stats_reset.h"
#include "core/sync/sync_engine.h"
#include "core/testing/loopback_listener.h"
#include "core/testing/temp_folder.h"

namespace tomelin::sync {
namespace {

using cloud::testing::CloudProcess;
namespace fs = std::filesystem;

// Milliseconds since the Unix epoch, 2027-01-15T08:00:00Z as a date. The devices all start at this
// instant, so their rows differ in time only by what a test adds with clock.advance.
constexpr int64_t kStart = 1'800'000'000'000;

// One device: its own data folder and database, a clock of its own, and a way to run a sync.
struct Device {
  // Declaration order matters here: sql takes the folder's path, store takes sql, db refers into
  // store and curl holds the clock. Members are built from top to bottom and destroyed in reverse,
  // so each one outlives whatever was built on it.
  testing::TempFolder folder;
  store::FakeClock clock{kStart};
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store store{sql};
  store::StoreHandle& db = store.getStore();
  net::CurlHttpClient curl{clock};
  std::string deviceId;

  // The id goes into this device's own settings and is also stamped on the rows made by readPage
  // and addSeconds, so the stored setting and the rows agree.
  explicit Device(const std::string& id) : deviceId(id) { store::putSetting(db, "device_id", id, now()); }

  std::string now() const { return store::isoFromMs(clock.nowMs()); }
  std::string today() const { return store::localDay(clock); }

  // A null `http` means the device's own curl client; a test passes another client to watch,
  // redirect or alter the traffic. The Remote and SyncDeps are built anew for each call, so
  // whatever one run leaves for the next must lie in the database or the data folder.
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
    // The row's stored_path is relative to the data folder and has to match the file written here.
    // The hash is made from the id, so books with different ids never look like the same file,
    // even when their bytes are equal.
    fs::create_directories(folder.path() / "books");
    std::ofstream(folder.path() / "books" / (id + "." + format), std::ios::binary) << bytes;
    db.execute(
        "INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, added_at, "
        "updated_at) VALUES ($1, $2, 'Ann Author', $3, $4, $5, $6, $7, $8, $8)",
        {id, title, format, title + "." + format, "hash-" + id, static_cast<int64_t>(bytes.size()),
         "books/" + id + "." + format, now()});
  }
  // A second reading of a page already in this database changes nothing, so the first read_at
  // stays. The random test relies on this when it works out which reading should survive.
  void readPage(const std::string& book, int page) {
    db.execute(
        "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT DO NOTHING",
        {book, page, now(), today(), deviceId});
  }
  // Adds to the row of this device and day: 40 seconds and then 5 more give one row of 45. The
  // device id is part of the row, so two devices never count into the same one and their totals
  // can simply be summed.
  void addSeconds(const std::string& book, int seconds) {
    db.execute(
        "INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT DO UPDATE SET seconds = seconds + excluded.seconds, updated_at = excluded.updated_at",
        {book, today(), deviceId, seconds, now()});
  }
  // For an id that exists, only the color and updated_at change. The book, the creation time and
  // deleted_at stay as they were, so recolouring an erased highlight does not bring it back.
  void highlight(const std::string& id, const std::string& book, const std::string& color) {
    db.execute(
        "INSERT INTO highlights (id, book_id, anchor, color, text, page, sort_key, created_at, updated_at) "
        "VALUES ($1, $2, 'epubcfi(/6/2)', $3, 'words', 3, 30, $4, $4) "
        "ON CONFLICT DO UPDATE SET color = excluded.color, updated_at = excluded.updated_at",
        {id, book, color, now()});
  }
  // Erasing marks the row instead of deleting it, so the removal can travel to other devices as an
  // ordinary change with a newer updated_at. An id this device does not hold matches no row, and
  // nothing happens.
  void eraseHighlight(const std::string& id) {
    db.execute("UPDATE highlights SET deleted_at = $2, updated_at = $2 WHERE id = $1", {id, now()});
  }
  void setting(const std::string& key, const std::string& value) { store::putSetting(db, key, value, now()); }
  // The row is keyed by the day, so goals set on two devices on the same day meet in one row and
  // the later updated_at has to decide between them.
  void goal(int pages) {
    db.execute(
        "INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ($1, $2, $3) "
        "ON CONFLICT DO UPDATE SET pages = excluded.pages, updated_at = excluded.updated_at",
        {today(), pages, now()});
  }

  // The synced content of every table, without the local bookkeeping, for comparing devices.
  Json content() {
    // Two devices are compared by plain equality of this object, so every query has a fixed order.
    // Columns such as file_uploaded, file_available, pushed_at and synced_at are left out because
    // they describe one device's own state and may rightly differ.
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
    // device_id is the one setting that must differ between devices; including it would make every
    // comparison fail.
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
  // Gives the first column of the first row, or a null Json when there is no row. A check with
  // is_null() therefore passes for a missing row as well as for a NULL column. Queries should
  // select a single column, since begin() takes whichever key comes first in the row object.
  Json value(const std::string& sql, const store::Params& params = {}) {
    auto r = db.select(sql, params);
    return r.empty() ? Json() : r[0].begin().value();
  }
};

// The devices sync in turn until a round in which none of them sends anything.
void settle(std::vector<Device*> devices, const cloud::testing::Account& account) {
  // A round without a push means that the last push happened in an earlier round, so every device
  // has run, and pulled, since then. For A and B: A sends in round one, B receives that and sends
  // its own, A receives B's rows in round two, and if nothing was sent there the loop ends.
  for (int round = 0; round < 6; ++round) {
    int64_t pushed = 0;
    for (Device* d : devices) pushed += d->sync(account).pushed();
    if (pushed == 0) return;
  }
  // This failure does not stop the test, so the comparisons after settle still run and show which
  // rows differ.
  ADD_FAILURE() << "the devices still had rows to send after six rounds";
}
void settle(Device& a, Device& b, const cloud::testing::Account& account) { settle({&a, &b}, account); }

// Accounts keep the tests apart: they share one cloud process, but each signs up under a name of
// its own, so rows from one test do not turn up in another.
TEST(SyncEngine, TwoDevicesOnOneAccountEndWithTheSameMergedLibrary) {
  auto account = CloudProcess::shared().signUp("sync-two");
  Device a("device-a"), b("device-b");
  // Both clocks move by the same amount, so the timestamps follow the order in which the steps are
  // written, whichever device makes them.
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
  // The pulled row already names the place where the file will go, although nothing is there yet.
  // file_available, not stored_path, tells whether the book can be opened on this device.
  EXPECT_EQ(b.value("SELECT file_available FROM books WHERE id = 'book-1'"), 0);
  EXPECT_EQ(b.value("SELECT stored_path FROM books WHERE id = 'book-1'"), "books/book-1.epub");
  EXPECT_FALSE(fs::exists(b.folder.path() / "books/book-1.epub"));
  b.fetch(account, "book-1");
  EXPECT_EQ(b.value("SELECT file_available FROM books WHERE id = 'book-1'"), 1);
  std::ifstream file(b.folder.path() / "books/book-1.epub", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(3000, 'x'));

  // The same day on both: page 2 read first on B, later on A; both keep B's earlier reading.
  tick(60'000);
  // B reads page 2 at one minute and A at two minutes, before either has synced again. The union
  // must therefore replace A's own local reading with the earlier one from B, not just add missing
  // pages.
  b.readPage("book-1", 2);
  tick(60'000);
  a.readPage("book-1", 2);
  a.readPage("book-1", 3);
  a.addSeconds("book-1", 40);
  b.addSeconds("book-1", 25);

  // Highlights: each device makes one; then A changes B's, and B erases A's.
  a.highlight("h-a", "book-1", "yellow");
  b.highlight("h-b", "book-1", "green");
  // Both devices need both highlights before they change each other's. Without this round, A's
  // change to h-b would insert a new row, and B's erasure of h-a would find nothing to mark.
  settle(a, b, account);
  tick(10'000);
  a.highlight("h-b", "book-1", "pink");
  tick(10'000);
  b.eraseHighlight("h-a");

  // Settings and goals: the later write wins on both.
  a.setting("reader.font_size", "18");
  // The two conflicts are won by different devices: B's font size 21 is later than A's 18, while
  // A's goal of 35 is later than B's 30. A merge that always favoured one device would fail one of
  // the two checks.
  b.goal(30);
  tick(5'000);
  b.setting("reader.font_size", "21");
  a.goal(35);
  settle(a, b, account);

  Json merged = a.content();
  EXPECT_EQ(merged, b.content());
  // Pages 1, 2 and 3 give three rows, with page 2 stored once although both devices read it. The
  // rows are ordered by page, so index 1 below is page 2.
  EXPECT_EQ(merged["pages_read"].size(), 3u);
  EXPECT_EQ(merged["pages_read"][1]["device_id"], "device-b");
  EXPECT_EQ(merged["reading_time"].size(), 2u);  // one row per device
  // A's 40 seconds and B's 25 stay in separate rows and add up to 65; last writer wins on a shared
  // row would have lost one of the two.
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

// Passes requests on and keeps their addresses; the server's clock in the answers is replaced by `date`
// (none: taken out).
struct ServerClockHttp : net::HttpClient {
  // Held by reference, so the wrapped client has to outlive this one.
  net::HttpClient& inner;
  std::optional<std::string> date;
  std::vector<std::string> urls;
  explicit ServerClockHttp(net::HttpClient& http) : inner(http) {}
  net::HttpResponse send(const net::HttpRequest& request) override {
    // Noted before the request goes out, so a request that fails is in the list too.
    urls.push_back(request.url);
    net::HttpResponse response = inner.send(request);
    response.headers.erase("date");
    if (date) response.headers["date"] = *date;
    return response;
  }
};

TEST(SyncEngine, ACursorTheServerAnsweredWellPastIsAskedForNewRowsOnly) {
  auto account = CloudProcess::shared().signUp("sync-settled");
  Device a("device-a"), b("device-b");
  a.importBook("book-1", "Dune", "x");
  // More rows than one page of the pull holds: the first request brings 500 and the next the
  // remaining 100. The count of exactly 600 below thus also shows that no row came twice at the
  // page boundary.
  for (int page = 1; page <= 600; ++page) a.readPage("book-1", page);
  a.sync(account);

  ServerClockHttp http(b.curl);
  auto pagesRead = [](const SyncReport& r) { return r.tables.at("pages_read"); };

  // Without the server's clock, every run reaches back behind the cursor, as when rows were just written:
  // the rows seen there again change nothing. Paging on from a full page repeats no row.
  SyncReport first = b.sync(account, &http);
  EXPECT_EQ(pagesRead(first).pulled, 600);
  EXPECT_EQ(pagesRead(first).applied, 600);
  SyncReport again = b.sync(account, &http);
  EXPECT_GT(pagesRead(again).pulled, 0);
  EXPECT_EQ(pagesRead(again).applied, 0);

  // Answered long after the cursor, the reach behind it is the last: the next run only asks what is newer.
  http.date = "Fri, 01 Jan 2100 00:00:00 GMT";
  b.sync(account, &http);
  // The next run gets no server clock again, so its narrower question can come only from what the
  // previous run stored.
  http.date.reset();
  http.urls.clear();
  SyncReport quiet = b.sync(account, &http);
  EXPECT_EQ(pagesRead(quiet).pulled, 0);
  EXPECT_TRUE(quiet.changed.empty());
  // Ten tables are synced: settings and nine others. Ten requests therefore mean that nothing was
  // pushed and that an empty answer is not followed by a request for another page.
  EXPECT_EQ(http.urls.size(), 10u);  // settings, then each pulled table once

  a.readPage("book-1", 601);
  a.sync(account);
  SyncReport news = b.sync(account, &http);
  EXPECT_EQ(pagesRead(news).pulled, 1);
  EXPECT_EQ(pagesRead(news).applied, 1);
  EXPECT_EQ(b.value("SELECT COUNT(*) FROM pages_read"), 601);
}

TEST(SyncEngine, BooksMergeFieldByField) {
  auto account = CloudProcess::shared().signUp("sync-books");
  Device a("device-a"), b("device-b");
  a.importBook("book-1", "Emma", "emma");
  // Both devices must hold the book before the edits, so that the changes below meet as
  // conflicting versions of one row.
  settle(a, b, account);

  // Finished on both (B earlier), removed on A, renamed on B later.
  b.clock.advance(1000);
  b.db.execute("UPDATE books SET finished_at = $1, updated_at = $1", {b.now()});
  a.clock.advance(2000);
  // On the devices' clocks B finishes the book at 1 s, A finishes and removes it at 2 s, and B
  // renames it at 6 s. Taking the newest row whole would keep B's version and lose the removal;
  // the field-wise merge keeps the title from 6 s, the finish from 1 s and the removal from 2 s.
  a.db.execute("UPDATE books SET finished_at = $1, deleted_at = $1, updated_at = $1", {a.now()});
  // The SQL above only marks the row, so the test takes away the local file itself.
  fs::remove(a.folder.path() / "books/book-1.epub");
  b.clock.advance(5000);
  b.db.execute("UPDATE books SET title = 'Emma (annotated)', updated_at = $1", {b.now()});
  // Both times are read before the merge, while each device still holds just its own values;
  // afterwards they could no longer be told apart by origin.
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
  // Asked of the storage directly with the account's token, since an empty storage_path on a
  // device does not prove that the object is gone.
  EXPECT_EQ(CloudProcess::shared().send("GET", "/storage/v1/object/authenticated/books/" + account.id + "/book-1.epub",
                                        account.accessToken).status,
            404);
}

TEST(SyncEngine, FilesTooLargeForTheCloudStayHereAndAreNeverTriedAgain) {
  auto account = CloudProcess::shared().signUp("sync-large");
  Device a("device-a"), b("device-b");
  // Ten bytes over the limit the test cloud is run with, so the refusal comes from the file's size
  // and not from its format.
  a.importBook("big", "Big Book", std::string(CloudProcess::kFileSizeLimit + 10, 'b'), "pdf");
  a.importBook("odd", "Odd Book", "odd bytes", "djvu");
  SyncReport first = a.sync(account);
  EXPECT_EQ(first.skippedFiles, std::vector<std::string>{"Big Book"});
  // These tests see three values of file_uploaded: 0 for not uploaded, 1 for uploaded and -1 for
  // refused for good. The -1 is what sets this book apart from one whose upload should be tried
  // again, and the next run reports no skipped file.
  EXPECT_EQ(a.value("SELECT file_uploaded FROM books WHERE id = 'big'"), -1);
  EXPECT_TRUE(a.sync(account).skippedFiles.empty());

  // The other format went up as plain bytes; the refused book's row still travels, without a file.
  auto odd = CloudProcess::shared().send("GET", "/storage/v1/object/authenticated/books/" + account.id + "/odd.djvu",
                                         account.accessToken);
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body, "odd bytes");
  b.sync(account);
  // B has 0 and not -1: the refusal is the uploading device's own bookkeeping and does not travel
  // with the row.
  EXPECT_EQ(b.value("SELECT file_uploaded FROM books WHERE id = 'big'"), 0);
  try {
    b.fetch(account, "big");
    FAIL() << "a book never uploaded cannot be fetched";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::permanent);
    // The text is compared byte for byte, including the typographic apostrophe, so a plain one in
    // either place would fail.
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
  // Makes sure there are readings to remove; otherwise the checks after the reset could pass
  // without the reset having done anything.
  ASSERT_EQ(a.value("SELECT count(*) FROM pages_read"), 2);

  a.clock.advance(60'000);
  b.clock.advance(60'000);
  // Only A is reset. Its time is one minute after the first readings, and B's next entries come
  // one second later, so the reset time divides the old rows from the new ones.
  resetStatistics(a.db, a.now());
  b.clock.advance(1000);
  b.readPage("book-1", 2);  // after the reset: stays
  b.addSeconds("book-1", 5);
  settle(a, b, account);

  for (Device* d : {&a, &b}) {
    SCOPED_TRACE(d->deviceId);
    EXPECT_EQ(d->value("SELECT group_concat(page) FROM pages_read"), "2");
    // A's 30 seconds from before the reset are gone on both devices, and B's 5 from after it
    // remain; without the reset the sum would be 35.
    EXPECT_EQ(d->value("SELECT sum(seconds) FROM reading_time"), 5);
    EXPECT_TRUE(d->value("SELECT finished_at FROM books").is_null());
  }
  EXPECT_EQ(a.content(), b.content());
  // Applied once: later readings from before the reset time are not removed by later runs.
  b.db.execute("UPDATE books SET finished_at = $1, updated_at = $2", {b.now(), b.now()});
  SyncReport again = b.sync(account);
  EXPECT_FALSE(again.changed.count("pages_read"));
  EXPECT_FALSE(b.value("SELECT finished_at FROM books").is_null());
  // Reads the cloud's own table, because a device could hide old rows that are still stored there.
  // One row is left, page 2.
  EXPECT_EQ(CloudProcess::shared().send("GET", "/rest/v1/pages_read?select=page", account.accessToken).json().size(), 1u);
}

TEST(SyncEngine, PulledRowsThatFailTheChecksAreSkippedAndTheRestApplied) {
  auto account = CloudProcess::shared().signUp("sync-invalid");
  // Writes straight to the cloud's tables, past the engine, so that rows a device would not send
  // itself can be there to pull. The ASSERT inside leaves only this lambda, not the test.
  auto post = [&](const std::string& table, const Json& rows) {
    auto answer = CloudProcess::shared().send("POST", "/rest/v1/" + table, account.accessToken, rows.dump(),
                                              {{"Content-Type", "application/json"}});
    ASSERT_EQ(answer.status, 201) << answer.body;
  };
  std::string t = store::isoFromMs(kStart);
  auto book = [&](const std::string& id, const std::string& format = "epub") {
    return Json{{"id", id}, {"title", "T"}, {"format", format}, {"added_at", t}, {"updated_at", t}};
  };
  // The ids and formats become file names. With the id "../../escape", the path
  // books/../../escape.epub would lead out of the data folder to escape.epub beside it, which is
  // the place checked at the end of the first run.
  post("books", Json::array({book("good"), book("../../escape"), book("bad-format", "../x")}));
  // h1 is valid, h2 belongs to a book that does not exist yet, and h3 has a time that cannot be
  // parsed. Two skipped rows are therefore expected, and neither may keep h1 from being applied.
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
  // A device_id taken from the cloud would make this device write its time counters into another
  // device's rows.
  EXPECT_EQ(a.value("SELECT value FROM settings WHERE key = 'device_id'"), "device-a");
  EXPECT_FALSE(fs::exists(a.folder.path().parent_path() / "escape.epub"));

  // A row whose book arrives later is applied then: the cursor waited for it.
  post("books", Json::array({book("nowhere")}));
  a.sync(account);
  EXPECT_EQ(a.value("SELECT group_concat(id) FROM highlights ORDER BY id"), "h1,h2");
}


// The real HTTP client, with a look at every request: counts them by path, and lets a test redirect one
// (to a closed port, or through a proxy that cuts it) or end the process after an answer.
struct WatchedHttp final : net::HttpClient {
  net::CurlHttpClient real;
  std::map<std::string, int> counts;
  // `before` gets a copy of the request that it may change, and the changed copy is what is sent.
  // `after` runs once the answer is in but before the engine gets it, so ending the process there
  // means the answer was received and never stored.
  std::function<void(net::HttpRequest&)> before;
  std::function<void(const net::HttpRequest&, const net::HttpResponse&)> after;
  explicit WatchedHttp(const store::Clock& clock) : real(clock) {}
  net::HttpResponse send(const net::HttpRequest& request) override {
    net::HttpRequest r = request;
    std::string path = r.url.substr(r.url.find("/", 8));
    path = path.substr(0, path.find('?'));
    // Counted before the hook and under the original path, so redirected and failed requests are
    // included.
    ++counts[r.method + " " + path];
    if (before) before(r);
    auto response = real.send(r);
    if (after) after(r, response);
    return response;
  }
};

// A loopback port with nothing listening on it.
std::string closedAddress() { return testing::LoopbackListener().url(); }

// Forwards one connection to the cloud and closes both ends once `budget` bytes of the request went through.
class CuttingProxy {
 public:
  explicit CuttingProxy(size_t budget) : budget_(budget), thread_([this] { serve(); }) {}
  // If no client ever connected, the thread is still waiting in accept. Shutting the listener down
  // makes accept return a negative value so that serve can end; join alone would wait forever.
  ~CuttingProxy() {
    listener_.shutDown();
    thread_.join();
  }
  std::string url() const { return listener_.url(); }

 private:
  void serve() {
    int client = listener_.accept();
    if (client < 0) return;
    std::string target = CloudProcess::shared().url();
    // Takes the digits after the last colon, so the cloud's address must end in its port.
    int port = std::stoi(target.substr(target.rfind(':') + 1));
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      size_t sent = 0;
      char buffer[4096];
      // Bytes pass from client to server only; the server's answers are not read. With a budget of
      // 20,000, full buffers account for 16,384 bytes, and the min below then limits the last
      // reads to the remaining 3,616, so the cut never comes later than the budget.
      while (sent < budget_) {
        ssize_t n = recv(client, buffer, std::min(sizeof buffer, budget_ - sent), 0);
        if (n <= 0) break;
        // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
        // SIGPIPE and end the whole test process.
        send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        sent += static_cast<size_t>(n);
      }
    }
    close(server);
    close(client);
  }
  // The thread must stay the last member: it starts in the constructor and uses the listener and
  // the budget at once, so both have to be ready before it.
  testing::LoopbackListener listener_;
  size_t budget_;
  std::thread thread_;
};

TEST(SyncEngineFaults, ServerGoneDuringAPushLosesNothingAndTheNextRunFinishes) {
  auto account = CloudProcess::shared().signUp("sync-gone");
  Device a("device-a"), b("device-b");
  a.importBook("book-1", "Persuasion", "p");
  for (int i = 0; i < 50; ++i) a.highlight("h" + std::to_string(i), "book-1", "yellow");
  a.db.transaction([&] {
    for (int page = 1; page <= 1200; ++page) a.readPage("book-1", page);
  });

  // The server is gone by the time the highlights are sent (the book went out before).
  WatchedHttp http(a.clock);
  std::string dead = closedAddress(), live = CloudProcess::shared().url();
  // Once set it stays set, so from the first highlights request on every later request goes to the
  // dead port too, as with a server that does not come back during the run.
  bool gone = false;
  http.before = [&](net::HttpRequest& r) {
    gone = gone || r.url.find("/rest/v1/highlights") != std::string::npos;
    if (gone) r.url.replace(0, live.size(), dead);
  };
  try {
    a.sync(account, &http);
    FAIL() << "the run should stop when the server is gone";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::network);
  }
  // The unsent rows still lack their markers, so the next run will pick them up. The book went out
  // before the break, and its pushed_at equals its updated_at, so it counts as sent.
  EXPECT_EQ(a.value("SELECT count(*) FROM highlights WHERE pushed_at IS NULL"), 50);
  EXPECT_EQ(a.value("SELECT pushed_at = updated_at FROM books"), 1);
  EXPECT_EQ(a.value("SELECT count(*) FROM pages_read WHERE synced_at IS NULL"), 1200);

  // Back again: the rest goes out, the pages in three calls of 400.
  http.before = nullptr;
  http.counts.clear();
  a.sync(account, &http);
  EXPECT_EQ(http.counts["POST /rest/v1/rpc/merge_pages_read"], 3);
  settle(a, b, account);
  EXPECT_EQ(b.value("SELECT count(*) FROM highlights"), 50);
  EXPECT_EQ(b.value("SELECT count(*) FROM pages_read"), 1200);
  EXPECT_EQ(a.content(), b.content());
}

TEST(SyncEngineFaults, AnUploadCutHalfWayIsSentWholeByTheNextRun) {
  auto account = CloudProcess::shared().signUp("sync-cut");
  Device a("device-a"), b("device-b");
  std::string bytes(40'000, 'c');
  // A repeating alphabet instead of one letter, so a missing or misplaced piece would show in the
  // comparison and not just in the length.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  a.importBook("book-1", "Middlemarch", bytes);

  // The budget covers the request's headers as well as its body, so less than half of the 40,000
  // bytes can reach the storage.
  CuttingProxy proxy(20'000);
  WatchedHttp http(a.clock);
  std::string live = CloudProcess::shared().url();
  http.before = [&](net::HttpRequest& r) {
    if (r.url.find("/storage/v1/object/") != std::string::npos) r.url.replace(0, live.size(), proxy.url());
  };
  EXPECT_THROW(a.sync(account, &http), SyncError);
  // Still 0: a broken connection is no refusal, so the file remains due for upload. The path stays
  // empty too, so no other device is told of a file that is not there.
  EXPECT_EQ(a.value("SELECT file_uploaded FROM books"), 0);
  EXPECT_TRUE(a.value("SELECT storage_path FROM books").is_null());

  a.sync(account);
  b.sync(account);
  b.fetch(account, "book-1");
  std::ifstream file(b.folder.path() / "books/book-1.epub", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
}

TEST(SyncEngineFaults, AProcessKilledDuringAPullLeavesNothingHalfDoneForTheNextRun) {
  auto account = CloudProcess::shared().signUp("sync-killed");
  Device a("device-a"), b("device-b");
  a.importBook("book-1", "Dracula", "d");
  a.db.transaction([&] {
    // Three pages of the pull: 500, 500 and 100 rows.
    for (int page = 1; page <= 1100; ++page) a.readPage("book-1", page);
  });
  a.sync(account);

  // A child process syncs B's folder and dies right after the second page of pages_read arrives.
  std::cout.flush();
  pid_t child = fork();
  if (child == 0) {
    // The child opens the database afresh from B's folder, since a connection opened before a fork
    // must not be used on both sides of it.
    store::SqlService sql(b.folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}});
    store::Store store(sql);
    WatchedHttp http(b.clock);
    int pages = 0;
    http.after = [&](const net::HttpRequest& r, const net::HttpResponse&) {
      // _exit runs no destructors and no exit handlers, so nothing is tidied up, much as with a
      // kill. It strikes when the second page has arrived but the engine has not yet seen it.
      if (r.method == "GET" && r.url.find("/rest/v1/pages_read") != std::string::npos && ++pages == 2) _exit(9);
    };
    Remote remote({CloudProcess::shared().url(), CloudProcess::shared().key()}, http, account.accessToken, account.id);
    SyncDeps deps{store.getStore(), remote, b.clock, b.folder.path()};
    // An exception must not escape into the child's copy of the test runner. Any other ending
    // leads to exit code 0, which the parent tells apart from the planned 9.
    try {
      runSync(deps);
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9) << "the child should have died in the pull";
  // The first page was committed and the second was not. The cursor is still missing, so the next
  // run asks from the start again; the 500 rows it already has must not be doubled, which the
  // count of 1100 shows.
  EXPECT_EQ(b.value("SELECT count(*) FROM pages_read"), 500);
  EXPECT_FALSE(b.value("SELECT value FROM sync_state WHERE key = 'pull:pages_read'").is_string());

  b.sync(account);
  EXPECT_EQ(b.value("SELECT count(*) FROM pages_read"), 1100);
  EXPECT_EQ(a.content(), b.content());
}

// Random edits on three devices with syncs at random points end with every device holding the same rows,
// every page read kept once with its earliest reading, and no highlight or second of reading lost.
TEST(SyncEngineProperty, RandomEditsOnThreeDevicesConverge) {
  auto account = CloudProcess::shared().signUp("sync-property");
  std::vector<std::unique_ptr<Device>> devices;
  for (const char* id : {"device-a", "device-b", "device-c"}) devices.push_back(std::make_unique<Device>(id));
  // The fixed seed gives the same sequence in each run, so a failure can be repeated. The plain
  // modulo in pick keeps that true across standard libraries, which the std distributions do not
  // promise.
  std::mt19937 random(20261215);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

  devices[0]->importBook("book-0", "Book 0", "zero");
  devices[1]->importBook("book-1", "Book 1", "one");
  for (auto& d : devices) d->sync(account);
  // In the first round device-a syncs before book-1 has been sent. After the second, all three
  // devices hold both books and can edit either.
  for (auto& d : devices) d->sync(account);

  std::map<std::pair<std::string, int>, std::string> firstRead;  // earliest reading of each page
  std::set<std::string> highlights;
  std::map<std::string, int64_t> seconds;  // per device
  std::map<std::string, std::pair<std::string, std::string>> lastSetting;  // key → (time, value)

  for (int step = 0; step < 300; ++step) {
    // At least one millisecond passes on all clocks in each step, so no two steps share a time and
    // last writer wins never has to settle a tie.
    int64_t ms = 1 + pick(90'000);
    for (auto& d : devices) d->clock.advance(ms);
    Device& d = *devices[static_cast<size_t>(pick(3))];
    std::string book = "book-" + std::to_string(pick(2));
    // Values 0 to 4 are edits, while 5 and 6 both reach the default, so about two steps in seven
    // are a sync, roughly 86 of the 300.
    switch (pick(7)) {
      case 0: {
        int page = 1 + pick(40);
        d.readPage(book, page);
        auto key = std::make_pair(book, page);
        if (!firstRead.count(key) || d.now() < firstRead[key]) {
          // Only a page this device had not read yet gets a reading from it.
          Json local = d.value("SELECT read_at FROM pages_read WHERE book_id = $1 AND page = $2", {book, page});
          // readPage leaves an existing reading alone, and each step has its own time, so a
          // read_at equal to now proves that the row was inserted in this very step.
          if (local == d.now()) firstRead[key] = d.now();
        }
        break;
      }
      case 1: {
        std::string id = "h" + std::to_string(pick(12));
        d.highlight(id, book, pick(2) ? "yellow" : "blue");
        // Erasing takes nothing out of this set, because an erased highlight stays as a marked row
        // and must still be found on every device.
        highlights.insert(id);
        break;
      }
      case 2: d.eraseHighlight("h" + std::to_string(pick(12))); break;
      case 3: {
        std::string key = "setting-" + std::to_string(pick(3)), value = std::to_string(pick(1000));
        d.setting(key, value);
        // Steps run in time order on all devices, so simply overwriting the entry leaves the write
        // that should win.
        lastSetting[key] = {d.now(), value};
        break;
      }
      case 4: {
        int s = 1 + pick(60);
        d.addSeconds(book, s);
        seconds[d.deviceId] += s;
        break;
      }
      default: d.sync(account); break;
    }
  }
  std::vector<Device*> all;
  for (auto& d : devices) all.push_back(d.get());
  settle(all, account);

  Json expected = devices[0]->content();
  for (auto& d : devices) EXPECT_EQ(d->content(), expected) << d->deviceId;
  // Same number of rows and a matching time for each one together rule out both lost and extra
  // readings. The size is compared first because the lookup below would add an empty entry to
  // firstRead for an unknown page.
  EXPECT_EQ(expected["pages_read"].size(), firstRead.size());
  for (const auto& row : expected["pages_read"])
    EXPECT_EQ(row["read_at"], firstRead[std::make_pair(row["book_id"].get<std::string>(), row["page"].get<int>())]);
  std::set<std::string> kept;
  for (const auto& row : expected["highlights"]) kept.insert(row["id"].get<std::string>());
  EXPECT_EQ(kept, highlights);
  // Asking the first device is enough here and for the settings, since the contents of all devices
  // were compared above.
  for (const auto& [device, total] : seconds)
    EXPECT_EQ(devices[0]->value("SELECT sum(seconds) FROM reading_time WHERE device_id = $1", {device}), total);
  for (const auto& [key, last] : lastSetting)
    EXPECT_EQ(devices[0]->value("SELECT value FROM settings WHERE key = $1", {key}), last.second) << key;
}

}  // namespace
}  // namespace tomelin::sync
