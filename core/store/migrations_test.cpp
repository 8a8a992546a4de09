/*
 * Runs the migrations against real database files in temporary folders. The tests cover a new
 * file, an upgrade from an older version, records that don't fit the list, a script that fails
 * halfway, and two connections racing on one file. Two helpers serve them: one cuts the shipped
 * list short to imitate an older program, the other turns the resulting schema into plain text
 * that can be compared as a whole.
 */
#include "core/store/migrations.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/testing/temp_folder.h"

namespace tomelin::store {
namespace {

using testing::TempFolder;

// Takes the first n entries by position, which are versions 1 to n because the shipped list is in
// version order. A value of n above the list's size would run past its end.
std::vector<Migration> firstMigrations(size_t n) {
  const auto& all = leafnestMigrations();
  return {all.begin(), all.begin() + static_cast<long>(n)};
}

// table → columns as "name type notnull default pk"
std::map<std::string, std::vector<std::string>> schemaOf(Database& db) {
  std::map<std::string, std::vector<std::string>> schema;
  // Leaves out SQLite's internal tables and the runner's own record table, so only tables made by
  // the scripts are compared.
  for (const auto& t : db.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                 "AND name != '_migrations' ORDER BY name")) {
    std::string table = t["name"];
    // Ordering by cid gives the columns in table order, where those added by ALTER TABLE come
    // after the original ones.
    for (const auto& c : db.select("SELECT * FROM pragma_table_info($1) ORDER BY cid", {table})) {
      // The default arrives as SQL text, so an empty string shows as two quotes, while a column
      // without a default shows as "-".
      std::string dflt = c["dflt_value"].is_null() ? "-" : c["dflt_value"].get<std::string>();
      // The last number is the column's place in the primary key counted from 1, or 0 outside it.
      // In pages_read, book_id has 1 and page has 2.
      schema[table].push_back(c["name"].get<std::string>() + " " + c["type"].get<std::string>() + " " +
                              std::to_string(c["notnull"].get<int64_t>()) + " " + dflt + " " +
                              std::to_string(c["pk"].get<int64_t>()));
    }
  }
  return schema;
}

TEST(Migrations, NewFileEndsAtVersionEightWithTheFullSchema) {
  TempFolder folder;
  Database db(folder.path() / "leafnest.db");
  applyMigrations(db, leafnestMigrations());

  auto versions = db.select("SELECT version, description, success FROM _migrations ORDER BY version");
  // An assertion that ends the test, because the next lines read the last row.
  ASSERT_EQ(versions.size(), 8u);
  EXPECT_EQ(versions.back()["version"], 8);
  EXPECT_EQ(versions.back()["description"], "focus_time");

  // A lone TEXT primary key shows 0 for notnull, since SQLite doesn't make such a column NOT NULL
  // unless told to. The tail of books shows the order of the upgrades: section_chars from version
  // 2, the cloud columns from 4, pushed_at from 5 and shelf_position from 6. A new migration that
  // changes a table needs its columns added here.
  std::map<std::string, std::vector<std::string>> expected = {
      {"books",
       {"id TEXT 0 - 1", "title TEXT 1 - 0", "author TEXT 1 '' 0", "genre TEXT 1 'Uncategorized' 0",
        "genre_is_manual INTEGER 1 0 0", "format TEXT 1 - 0", "file_name TEXT 1 - 0", "file_hash TEXT 1 - 0",
        "file_size INTEGER 1 - 0", "stored_path TEXT 1 - 0", "cover_data TEXT 0 - 0", "total_pages INTEGER 0 - 0",
        "finished_at TEXT 0 - 0", "last_opened_at TEXT 0 - 0", "added_at TEXT 1 - 0", "updated_at TEXT 1 - 0",
        "deleted_at TEXT 0 - 0", "section_chars TEXT 0 - 0", "storage_path TEXT 0 - 0",
        "file_uploaded INTEGER 1 0 0", "file_available INTEGER 1 1 0", "pushed_at TEXT 0 - 0",
        "shelf_position INTEGER 0 - 0"}},
      {"reading_positions",
       {"book_id TEXT 0 - 1", "cfi TEXT 1 - 0", "page INTEGER 1 - 0", "updated_at TEXT 1 - 0",
        "pushed_at TEXT 0 - 0"}},
      {"pages_read",
       {"book_id TEXT 1 - 1", "page INTEGER 1 - 2", "read_at TEXT 1 - 0", "local_date TEXT 1 - 0",
        "device_id TEXT 1 - 0", "synced_at TEXT 0 - 0"}},
      {"reading_time",
       {"book_id TEXT 1 - 1", "local_date TEXT 1 - 2", "device_id TEXT 1 - 3", "seconds INTEGER 1 - 0",
        "updated_at TEXT 1 - 0", "pushed_at TEXT 0 - 0"}},
      {"page_time",
       {"book_id TEXT 1 - 1", "page INTEGER 1 - 2", "device_id TEXT 1 - 3", "seconds INTEGER 1 - 0",
        "updated_at TEXT 1 - 0", "pushed_at TEXT 0 - 0"}},
      {"settings", {"key TEXT 0 - 1", "value TEXT 1 - 0", "updated_at TEXT 1 - 0", "pushed_at TEXT 0 - 0"}},
      {"goal_log",
       {"effective_date TEXT 0 - 1", "pages INTEGER 1 - 0", "updated_at TEXT 1 - 0", "pushed_at TEXT 0 - 0"}},
      {"sync_state", {"key TEXT 0 - 1", "value TEXT 1 - 0"}},
      {"shelves",
       {"id TEXT 0 - 1", "name TEXT 1 - 0", "sort_order INTEGER 1 0 0", "manual_order INTEGER 1 0 0",
        "user_created INTEGER 1 0 0", "updated_at TEXT 1 - 0", "deleted_at TEXT 0 - 0", "pushed_at TEXT 0 - 0"}},
      {"highlights",
       {"id TEXT 0 - 1", "book_id TEXT 1 - 0", "anchor TEXT 1 - 0", "color TEXT 1 - 0", "text TEXT 1 - 0",
        "page INTEGER 1 - 0", "sort_key INTEGER 1 - 0", "created_at TEXT 1 - 0", "updated_at TEXT 1 - 0",
        "deleted_at TEXT 0 - 0", "pushed_at TEXT 0 - 0"}},
      {"focus_time",
       {"local_date TEXT 1 - 1", "device_id TEXT 1 - 2", "kind TEXT 1 - 3", "seconds INTEGER 1 - 0",
        "updated_at TEXT 1 - 0", "pushed_at TEXT 0 - 0"}},
  };
  EXPECT_EQ(schemaOf(db), expected);

  std::vector<std::string> indexes;
  // Indexes that SQLite creates by itself for primary keys have no SQL text, so this condition
  // keeps only those the scripts create.
  for (const auto& row : db.select("SELECT name || ' ' || tbl_name AS i FROM sqlite_master WHERE type = 'index' "
                                   "AND sql IS NOT NULL ORDER BY name"))
    indexes.push_back(row["i"]);
  EXPECT_EQ(indexes, (std::vector<std::string>{"highlights_book highlights", "idx_books_hash books",
                                               "idx_pages_read_date pages_read"}));
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix. A
  // line break slipped in before the opening comment would fail here, and it would also change the
  // checksum.
  for (const auto& m : leafnestMigrations()) EXPECT_EQ(m.sql.rfind("-- ", 0), 0u) << m.version;
}

TEST(Migrations, FileAtVersionThreeGainsTheCloudColumnsOnExistingRows) {
  TempFolder folder;
  {
    // The inner block closes the first connection, so the upgrade below starts from a reopened
    // file, as it would with a newer program.
    Database db(folder.path() / "leafnest.db");
    applyMigrations(db, firstMigrations(3));
    // Names only columns that exist at version 3. The row has to get its cloud values from the
    // defaults of the later ALTER statements.
    db.execute("INSERT INTO books (id, title, format, file_name, file_hash, file_size, stored_path, added_at, "
               "updated_at) VALUES ('b1', 'Old', 'epub', 'old.epub', 'h', 10, 'books/b1.epub', 't', 't')");
  }
  Database db(folder.path() / "leafnest.db");
  applyMigrations(db, leafnestMigrations());
  auto rows = db.select("SELECT storage_path, file_uploaded, file_available, pushed_at, title FROM books");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0]["storage_path"].is_null());
  // An old book has no cloud copy yet but its file is on this device, hence 0 for uploaded and 1
  // for available.
  EXPECT_EQ(rows[0]["file_uploaded"], 0);
  EXPECT_EQ(rows[0]["file_available"], 1);
  EXPECT_TRUE(rows[0]["pushed_at"].is_null());
  EXPECT_EQ(rows[0]["title"], "Old");
  // Versions 1 to 3 were skipped and 4 to 8 added, so there are eight records and no repeats.
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM _migrations")[0]["n"], 8);
}

TEST(Migrations, LoadStopsWithTheVersionNamed) {
  struct Case {
    const char* name;
    // Spoils either the database or the list, to suit the case; the runner must notice the
    // mismatch from both sides.
    std::function<void(Database&, std::vector<Migration>&)> damage;
    const char* message;
  };
  // Positions count from 0, so index 4 is version 5 and index 6 is version 7.
  std::vector<Case> cases = {
      {"changed text",
       [](Database&, std::vector<Migration>& list) { list[4].sql += "\n-- edited after release"; },
       "migration 5 was previously applied but has been modified"},
      {"missing version", [](Database&, std::vector<Migration>& list) { list.erase(list.begin() + 6); },
       "migration 7 was previously applied but is missing"},
      {"partially applied",
       [](Database& db, std::vector<Migration>&) { db.execute("UPDATE _migrations SET success = 0 WHERE version = 2"); },
       "migration 2 is partially applied"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    Database db(folder.path() / "leafnest.db");
    applyMigrations(db, leafnestMigrations());
    // Plain auto makes a copy, so the damage doesn't reach the shared list used by the next case.
    auto list = leafnestMigrations();
    c.damage(db, list);
    try {
      applyMigrations(db, list);
      ADD_FAILURE() << c.name << ": the load went on";
    } catch (const SqlError& e) {
      // Looks for a part of the message, since the full texts of two of the cases go on after it.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(Migrations, FailingMigrationLeavesTheLastGoodVersion) {
  TempFolder folder;
  Database db(folder.path() / "leafnest.db");
  auto list = firstMigrations(2);
  // The CREATE TABLE succeeds before the SELECT fails on an unknown table, so there is something
  // to roll back.
  list.push_back({3, "broken", "up", "-- does not work\nCREATE TABLE t (a TEXT);\nSELECT * FROM nowhere;"});
  EXPECT_THROW(applyMigrations(db, list), SqlError);
  EXPECT_EQ(db.select("SELECT MAX(version) AS v FROM _migrations")[0]["v"], 2);
  // Without the rollback, table t would remain and a corrected version 3 would fail on creating it
  // again.
  EXPECT_TRUE(db.select("SELECT name FROM sqlite_master WHERE name = 't'").empty());
}

// The window and the command-line tool started together on a new data folder.
TEST(Migrations, TwoConnectionsOpeningANewFileTogetherApplyEachOnce) {
  // Which thread gets ahead varies from run to run, so several rounds on new files give the race
  // more chances to show.
  for (int round = 0; round < 5; ++round) {
    TempFolder folder;
    // One slot for each thread, so they write without a lock; the slots are read only after both
    // joins.
    std::string errors[2];
    // Opens its own connection, as a separate process would. Exceptions are caught here because
    // one that left a thread's function would end the whole test program.
    auto open = [&](int i) {
      try {
        Database db(folder.path() / "leafnest.db");
        applyMigrations(db, leafnestMigrations());
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    };
    std::thread a(open, 0), b(open, 1);
    a.join();
    b.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    Database db(folder.path() / "leafnest.db");
    // The loser of a race must find the winner's record and move on, leaving one record for each
    // version.
    EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM _migrations")[0]["n"], int64_t(leafnestMigrations().size()));
  }
}

}  // namespace
}  // namespace tomelin::store
