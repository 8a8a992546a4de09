/*
 * Tests the store against a real SQLite file in a temporary folder. Most cases use StoreFixture,
 * which loads a migrated database and counts the local change signals; they write through the
 * shared queries and settings functions and check the rows or answers that come back. The last
 * ones build their own SqlService and Store to test concurrent and failed first loads, or call
 * databasePath alone without a database.
 */
#include "core/store/store.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/store/ids.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::store {
namespace {

using testing::TempFolder;

// The order of the members matters: later ones use earlier ones, and destruction runs backwards,
// so the service and its connection go before the folder. The subscription comes after the load,
// so changes counts only what a test writes.
struct StoreFixture : ::testing::Test {
  TempFolder folder;
  SqlService sql{folder.path(), {{kDatabaseUrl, leafnestMigrations()}}};
  Store store{sql};
  StoreHandle& db = store.getStore();
  int changes = 0;
  LocalChangeSignal::Unsubscribe unsubscribe = store.signal().onLocalChange([this] { ++changes; });
  ~StoreFixture() override { unsubscribe(); }

  // Only the id and the hash vary; a test that looks books up by hash passes its own. Each call
  // inserts one row and so adds one to changes, unless signals are suppressed.
  void addBook(const std::string& id, const std::string& hash = "h") {
    insertBook(db, {id, "Title " + id, "", "Uncategorized", "epub", id + ".epub", hash, 1, "books/" + id + ".epub",
                    std::nullopt},
               "2026-01-01T00:00:00.000Z");
  }
};

TEST_F(StoreFixture, DatabaseFileIsCreatedInTheDataFolder) {
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "leafnest.db"));
  EXPECT_EQ(db.select("PRAGMA journal_mode")[0]["journal_mode"], "wal");
}

TEST_F(StoreFixture, ParametersBindByTheirNumber) {
  // $2 takes the second value, so the key is "k" though "v" is listed first; the null updated_at
  // makes this insert fail.
  EXPECT_THROW(db.execute("INSERT INTO settings (key, value, updated_at) VALUES ($2, $1, $3)", {"v", "k", nullptr}),
               SqlError);
  EXPECT_EQ(changes, 0) << "a failed statement must not signal";
  db.execute("INSERT INTO settings (key, value, updated_at) VALUES ($2, $1, $3)", {"v", "k", "t"});
  db.execute("INSERT INTO settings (key, value, updated_at) VALUES ($1, $1, $1)", {"same"});
  EXPECT_EQ(getSetting(db, "k"), "v");
  EXPECT_EQ(getSetting(db, "same"), "same");
}

TEST_F(StoreFixture, SelectRowsAreKeyedByAlias) {
  putSetting(db, "a", "1", "t");
  putSetting(db, "b", "2", "t");
  // No key is "zzz", so both rows count, and MAX compares text, giving "2" as a string.
  auto rows = db.select("SELECT COUNT(*) AS n, MAX(value) AS top FROM settings WHERE key != $1", {"zzz"});
  EXPECT_EQ(rows[0]["n"], 2);
  EXPECT_EQ(rows[0]["top"], "2");
  auto result = db.execute("INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ($1, $2, $3)",
                           {"2026-01-01", 7.0, "t"});
  EXPECT_EQ(result.rowsAffected, 1);
  EXPECT_GT(result.lastInsertId, 0);
}

// Rows read in place give each kind of value as the JSON rows do, and the statement is ready again after a
// callback that throws.
TEST_F(StoreFixture, RowsReadInPlaceGiveEachKindOfValue) {
  struct Seen {
    bool null;
    std::string text;
    std::optional<int64_t> integer;
    std::optional<double> real;
  };
  // Four rows of one column, read by index 0, one for each kind: null, text, integer, real.
  const std::string query = "SELECT NULL UNION ALL SELECT 'text' UNION ALL SELECT 7 UNION ALL SELECT 2.75";
  std::vector<Seen> seen;
  db.selectEach(query, {}, [&](const RowView& r) {
    seen.push_back({r.isNull(0), std::string(r.text(0)), r.integer(0), r.real(0)});
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].null);
  EXPECT_EQ(seen[0].text, "");
  EXPECT_EQ(seen[0].integer, std::nullopt);
  EXPECT_EQ(seen[1].text, "text");
  EXPECT_EQ(seen[1].integer, std::nullopt);
  EXPECT_EQ(seen[1].real, std::nullopt);
  EXPECT_EQ(seen[2].text, "");
  EXPECT_EQ(seen[2].integer, 7);
  EXPECT_EQ(seen[2].real, 7.0);
  // Reading 2.75 as an integer drops the fraction.
  EXPECT_EQ(seen[3].integer, 2);
  EXPECT_EQ(seen[3].real, 2.75);

  EXPECT_THROW(db.selectEach(query, {}, [](const RowView&) { throw std::runtime_error("stop"); }), std::runtime_error);
  int rows = 0;
  // All four rows come again, though the read before was cut short at its first row.
  db.selectEach(query, {}, [&](const RowView&) { ++rows; });
  EXPECT_EQ(rows, 4);
  EXPECT_THROW(db.selectEach("SELECT * FROM no_such_table", {}, [](const RowView&) {}), SqlError);
}

TEST_F(StoreFixture, OnlyStatementsThatChangeRowsRaiseTheSignal) {
  db.execute("UPDATE books SET title = 'x' WHERE id = 'nobody'");
  EXPECT_EQ(changes, 0);
  addBook("b1");
  EXPECT_EQ(changes, 1);
  // One insert for each page, so two more signals: 1 + 2 = 3.
  insertPages(db, "b1", {1, 2}, "2026-01-01T10:00:00.000Z", "2026-01-01", "dev-a");
  EXPECT_EQ(changes, 3);
  insertPages(db, "b1", {1}, "2026-01-02T10:00:00.000Z", "2026-01-02", "dev-b");  // skipped: no change
  EXPECT_EQ(changes, 3);
}

TEST_F(StoreFixture, RunQuietlySwallowsSignalsAndRestoresTheCounterAfterAFailure) {
  store.signal().runQuietly([&] { addBook("b1"); });
  EXPECT_EQ(changes, 0);
  // The insert succeeds in silence, then the throw passes through runQuietly, which must bring the
  // counter back to 0.
  EXPECT_THROW(store.signal().runQuietly([&]() -> int {
    addBook("b2");
    throw std::runtime_error("sync failed");
  }),
               std::runtime_error);
  EXPECT_EQ(store.signal().suppressionCount(), 0);
  EXPECT_EQ(changes, 0);
  addBook("b3");
  EXPECT_EQ(changes, 1);
}

TEST_F(StoreFixture, PagesReadKeepsTheFirstInsert) {
  insertPages(db, "b1", {5}, "2026-01-01T10:00:00.000Z", "2026-01-01", "dev-a");
  // Page 5 is already there and keeps its day and device; page 6 is new, so each day counts one
  // page.
  insertPages(db, "b1", {5, 6}, "2026-01-03T10:00:00.000Z", "2026-01-03", "dev-b");
  auto rows = db.select("SELECT page, read_at, device_id FROM pages_read ORDER BY page");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["read_at"], "2026-01-01T10:00:00.000Z");
  EXPECT_EQ(rows[0]["device_id"], "dev-a");
  EXPECT_EQ(pagesReadOf(db, "b1"), (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(pagesPerDay(db), (std::map<std::string, int64_t>{{"2026-01-01", 1}, {"2026-01-03", 1}}));
}

TEST_F(StoreFixture, TwoDevicesReadingTimeRowsCoexistAndSum) {
  addTime(db, "b1", "dev-a", {{"2026-01-01", 30}}, {{4, 30}}, "t1");
  // The same book, day and device add up in one row, 30 + 15 = 45; dev-b gets its own row of 20,
  // and the day's total is 65.
  addTime(db, "b1", "dev-a", {{"2026-01-01", 15}}, {{4, 15}}, "t2");
  addTime(db, "b1", "dev-b", {{"2026-01-01", 20}}, {{4, 20}}, "t3");
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM reading_time")[0]["n"], 2);
  EXPECT_EQ(secondsPerDay(db), (std::map<std::string, int64_t>{{"2026-01-01", 65}}));
  auto page = db.select("SELECT seconds, updated_at FROM page_time WHERE device_id = 'dev-a'");
  EXPECT_EQ(page[0]["seconds"], 45);
  EXPECT_EQ(page[0]["updated_at"], "t2");
}

TEST_F(StoreFixture, SetGoalRoundsAndClamps) {
  struct Case {
    double in;
    int64_t stored;
  };
  // Halves round up, 12.5 to 13. All six cases write the same day, each over the last, so one row
  // is left with the final 10000.
  for (Case c : std::vector<Case>{{0, 1}, {25000, 10000}, {7.6, 8}, {12.5, 13}, {-4, 1}, {10000, 10000}})
    EXPECT_EQ(setGoal(db, c.in, "2026-01-01", "t"), c.stored) << c.in;
  EXPECT_EQ(db.select("SELECT pages FROM goal_log")[0]["pages"], 10000);
  EXPECT_FALSE(hasGoal(db) == false);
  setGoal(db, 30, "2026-01-05", "t");
  auto log = goalLog(db);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].effectiveDate, "2026-01-05");
  EXPECT_EQ(log[1].pages, 30);
}

TEST_F(StoreFixture, BooksFinishOnceAndCountWithoutDeletedOnes) {
  addBook("b1", "h1");
  addBook("b2", "h2");
  addBook("b3", "h3");
  markFinished(db, "b1", "2026-02-01T00:00:00.000Z");
  markFinished(db, "b1", "2026-03-01T00:00:00.000Z");
  EXPECT_EQ(getBook(db, "b1")->at("finished_at"), "2026-02-01T00:00:00.000Z");
  markFinished(db, "b2", "2026-02-02T00:00:00.000Z");
  softDeleteBook(db, "b2", "2026-02-03T00:00:00.000Z");
  EXPECT_EQ(finishedCount(db), 1);
  // b1 is the one finished book that still counts, so b3, itself unfinished, gets number 2.
  EXPECT_EQ(finishedOrdinal(db, "b3"), 2);
  EXPECT_FALSE(getBook(db, "b2").has_value());
  EXPECT_FALSE(findBookByHash(db, "h2").has_value());
  EXPECT_EQ(findBookByHash(db, "h3")->at("id"), "b3");
}

TEST_F(StoreFixture, PositionsUpsert) {
  savePosition(db, "b1", "flow2:o10", 1, "t1");
  // The same book again: the later position replaces the earlier one.
  savePosition(db, "b1", "flow2:o3000", 3, "t2");
  auto pos = getPosition(db, "b1");
  ASSERT_TRUE(pos);
  EXPECT_EQ((*pos)["cfi"], "flow2:o3000");
  EXPECT_EQ((*pos)["page"], 3);
}

TEST_F(StoreFixture, SettingsBooleansJsonAndDeviceId) {
  EXPECT_FALSE(getSetting(db, "page_sound").has_value());
  EXPECT_TRUE(getBoolSetting(db, "page_sound"));
  // Only the exact text "0" turns a setting off; empty text and "no" read as on, as a missing row
  // does.
  for (auto [stored, on] : std::vector<std::pair<std::string, bool>>{{"0", false}, {"1", true}, {"", true}, {"no", true}}) {
    putSetting(db, "page_sound", stored, "t");
    EXPECT_EQ(getBoolSetting(db, "page_sound"), on) << stored;
  }
  putSetting(db, "to_read", "{broken", "t");
  EXPECT_TRUE(getJsonSetting(db, "to_read").is_null());
  putSetting(db, "to_read", R"([{"title":"A"}])", "t");
  EXPECT_EQ(getJsonSetting(db, "to_read")[0]["title"], "A");

  int made = 0;
  auto make = [&] {
    ++made;
    return randomUuid();
  };
  std::string id = ensureDeviceId(db, make, "t");
  EXPECT_EQ(ensureDeviceId(db, make, "t"), id);
  EXPECT_EQ(made, 1);
  // The form of a random UUID: version digit 4, then 8, 9, a or b leading the fourth group.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(Store, ConcurrentFirstUsesOpenTheDatabaseOnce) {
  TempFolder folder;
  SqlService sql{folder.path(), {{kDatabaseUrl, leafnestMigrations()}}};
  Store store{sql};
  std::vector<std::thread> threads;
  std::vector<StoreHandle*> handles(8);
  // Each thread writes its own slot of a vector sized beforehand, so the slots need no lock.
  for (size_t i = 0; i < handles.size(); ++i) threads.emplace_back([&, i] { handles[i] = &store.getStore(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sql.openCount(), 1);
  for (auto* h : handles) EXPECT_EQ(h, handles[0]);
}

TEST(Store, FailedLoadStaysFailed) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "leafnest.db");  // a folder where the file should be
  SqlService sql{folder.path(), {{kDatabaseUrl, leafnestMigrations()}}};
  Store store{sql};
  std::string first, second;
  // Each call has its own try, so the second still runs after the first throws; it gets the text
  // kept from the one load.
  try { store.getStore(); } catch (const SqlError& e) { first = e.what(); }
  try { store.getStore(); } catch (const SqlError& e) { second = e.what(); }
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

TEST(SqlServiceUrls, RefuseNamesThatLeaveTheFolder) {
  // In turn: a parent folder, an absolute path, an empty name, another scheme and a subfolder.
  for (const char* url : {"sqlite:../x.db", "sqlite:/etc/passwd", "sqlite:", "postgres:leafnest.db", "sqlite:a/b.db"})
    EXPECT_THROW(databasePath("/data", url), SqlError) << url;
  EXPECT_EQ(databasePath("/data", "sqlite:leafnest.db"), std::filesystem::path("/data/leafnest.db"));
}

}  // namespace
}  // namespace tomelin::store
