/*
 * Holds the schema scripts of the local database and applies those a file doesn't have yet. The
 * runner first compares the records in _migrations with the given list and refuses a file that
 * doesn't fit it. It then goes through the list by ascending version, skipping recorded scripts
 * whose checksum still matches and running each remaining one in its own transaction together with
 * its record. Earlier migrations therefore stay in place when a later one fails, and a later call
 * resumes from there.
 */
#include "core/store/migrations.h"

#include "core/store/sha256.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace tomelin::store {

// The list is built on the first call and shared by reference afterwards, so a caller that wants
// to alter it must take a copy. The tests pick entries by position, so version n has to stay at
// index n - 1. Later scripts alter tables made by earlier ones, such as version 4 adding columns
// to the books table of version 1.
const std::vector<Migration>& leafnestMigrations() {
  static const std::vector<Migration> migrations = {
      {1, "create_books", "up", R"(-- The library: one row per imported book.
-- Rows are soft-deleted (deleted_at) so that a removal reaches the other devices.
CREATE TABLE books (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  genre TEXT NOT NULL DEFAULT 'Uncategorized',
  genre_is_manual INTEGER NOT NULL DEFAULT 0,
  format TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_hash TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  stored_path TEXT NOT NULL,
  cover_data TEXT,
  total_pages INTEGER,
  finished_at TEXT,
  last_opened_at TEXT,
  added_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX idx_books_hash ON books(file_hash);
)"},
      {2, "reader_positions_and_layout", "up", R"(-- Where the reader left off in each book, and each book's counted characters per section.
ALTER TABLE books ADD COLUMN section_chars TEXT;
CREATE TABLE reading_positions (
  book_id TEXT PRIMARY KEY,
  cfi TEXT NOT NULL,
  page INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
)"},
      {3, "tracking_goals_settings", "up", R"(-- Reading progress: pages read once ever, seconds per day and per page for each device,
-- small settings, and the daily goal over time.
CREATE TABLE pages_read (
  book_id TEXT NOT NULL,
  page INTEGER NOT NULL,
  read_at TEXT NOT NULL,
  local_date TEXT NOT NULL,
  device_id TEXT NOT NULL,
  PRIMARY KEY (book_id, page)
);
CREATE INDEX idx_pages_read_date ON pages_read(local_date);
CREATE TABLE reading_time (
  book_id TEXT NOT NULL,
  local_date TEXT NOT NULL,
  device_id TEXT NOT NULL,
  seconds INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (book_id, local_date, device_id)
);
CREATE TABLE page_time (
  book_id TEXT NOT NULL,
  page INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  seconds INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (book_id, page, device_id)
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE goal_log (
  effective_date TEXT PRIMARY KEY,
  pages INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
)"},
      {4, "cloud_sync", "up", R"(-- Cloud copies: where each book file lives in the cloud, whether it was uploaded or is on this
-- device, when each page row reached the cloud, and this device's sync bookkeeping.
ALTER TABLE books ADD COLUMN storage_path TEXT;
ALTER TABLE books ADD COLUMN file_uploaded INTEGER NOT NULL DEFAULT 0;
ALTER TABLE books ADD COLUMN file_available INTEGER NOT NULL DEFAULT 1;
ALTER TABLE pages_read ADD COLUMN synced_at TEXT;
CREATE TABLE sync_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)"},
      {5, "cloud_pushed_marker", "up", R"(-- pushed_at holds the updated_at the cloud is known to have; a row needs sending when it differs.
ALTER TABLE books ADD COLUMN pushed_at TEXT;
ALTER TABLE reading_positions ADD COLUMN pushed_at TEXT;
ALTER TABLE goal_log ADD COLUMN pushed_at TEXT;
ALTER TABLE settings ADD COLUMN pushed_at TEXT;
ALTER TABLE reading_time ADD COLUMN pushed_at TEXT;
ALTER TABLE page_time ADD COLUMN pushed_at TEXT;
)"},
      {6, "shelves", "up", R"(-- Genre shelves the reader organises, and each book's place on a hand-arranged shelf.
CREATE TABLE shelves (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  manual_order INTEGER NOT NULL DEFAULT 0,
  user_created INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  pushed_at TEXT
);
ALTER TABLE books ADD COLUMN shelf_position INTEGER;
)"},
      {7, "highlights", "up", R"(-- Highlights and notes; a deleted highlight keeps its row so the deletion reaches other devices.
CREATE TABLE highlights (
  id TEXT PRIMARY KEY,
  book_id TEXT NOT NULL,
  anchor TEXT NOT NULL,
  color TEXT NOT NULL,
  text TEXT NOT NULL,
  page INTEGER NOT NULL,
  sort_key INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  pushed_at TEXT
);
CREATE INDEX highlights_book ON highlights (book_id);
)"},
      {8, "focus_time", "up", R"(-- Focus timer seconds per local day, device and kind ("hyper" for focus, "scatter" for breaks).
CREATE TABLE focus_time (
  local_date TEXT NOT NULL,
  device_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  seconds INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  pushed_at TEXT,
  PRIMARY KEY (local_date, device_id, kind)
);
)"},
  };
  return migrations;
}

// Hashes the text exactly as it stands, SQL comments and line breaks included. Rewording a comment
// in a shipped script is enough to make applyMigrations refuse files that already have it.
std::string migrationChecksum(const std::string& sql) { return sha256Hex(sql); }

void applyMigrations(Database& db, const std::vector<Migration>& migrations) {
  db.executeScript(R"(CREATE TABLE IF NOT EXISTS _migrations (
  version INTEGER PRIMARY KEY,
  description TEXT NOT NULL,
  installed_on TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  success INTEGER NOT NULL,
  checksum TEXT NOT NULL,
  execution_time INTEGER NOT NULL
))");

  // Read once, before any write lock is taken, so it can be out of date by the time a script is
  // about to run. That is why the version is looked up again inside the transaction.
  Rows applied = db.select("SELECT version, success, checksum FROM _migrations ORDER BY version");
  std::set<int64_t> known;
  for (const auto& m : migrations) known.insert(m.version);
  for (const auto& row : applied) {
    int64_t version = row["version"].get<int64_t>();
    // Checked before any script runs, so a file with a failed record is left at the version it
    // has.
    if (row["success"].get<int64_t>() == 0)
      throw SqlError("migration " + std::to_string(version) + " is partially applied; try repairing the database");
    // A recorded version that the list lacks can mean the file was written with a longer list.
    // Going on would use a schema this list doesn't describe.
    if (!known.count(version))
      throw SqlError("migration " + std::to_string(version) + " was previously applied but is missing in the resolved migrations");
  }

  // Sorting pointers leaves the caller's list in its own order and avoids copying the SQL texts.
  // They stay valid because the list isn't changed during the call.
  std::vector<const Migration*> ordered;
  for (const auto& m : migrations) ordered.push_back(&m);
  std::sort(ordered.begin(), ordered.end(), [](auto a, auto b) { return a->version < b->version; });

  for (const Migration* m : ordered) {
    std::string checksum = migrationChecksum(m->sql);
    auto recorded = std::find_if(applied.begin(), applied.end(),
                                 [&](const Json& row) { return row["version"].get<int64_t>() == m->version; });
    if (recorded != applied.end()) {
      // Versions are checked as the loop reaches them, so a mismatch at version 5 stops the run
      // before anything later is applied.
      if ((*recorded)["checksum"].get<std::string>() != checksum)
        throw SqlError("migration " + std::to_string(m->version) + " was previously applied but has been modified");
      continue;
    }
    auto started = std::chrono::steady_clock::now();
    // IMMEDIATE takes SQLite's write lock now instead of at the first write, so no other
    // connection can apply the same version between the check below and the insert. It stands
    // outside the try block because there is no transaction to roll back if it fails.
    db.executeScript("BEGIN IMMEDIATE");
    try {
      // Another process opening the same file may have applied it while this one waited for the lock.
      if (!db.select("SELECT 1 FROM _migrations WHERE version = $1", {m->version}).empty()) {
        // Nothing was written; the commit only ends the transaction and frees the lock before the
        // next version begins its own.
        db.executeScript("COMMIT");
        continue;
      }
      // SQLite can roll back table changes too, so the script and its record take effect together
      // or not at all. A script must not contain its own BEGIN or COMMIT, which would break that.
      db.executeScript(m->sql);
      // The time isn't known until after the commit, so -1 holds its place.
      db.execute("INSERT INTO _migrations (version, description, success, checksum, execution_time) "
                 "VALUES ($1, $2, 1, $3, -1)",
                 {m->version, m->description, checksum});
      db.executeScript("COMMIT");
    } catch (const SqlError& e) {
      // Undoes the statements of the script that had already succeeded, such as a table created
      // before the failing line.
      db.executeScript("ROLLBACK");
      throw SqlError("migration " + std::to_string(m->version) + " (" + m->description + ") failed: " + e.what());
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    // Runs after the commit, in nanoseconds, and the span includes any wait for the lock. If the
    // program stops just before this, -1 remains, which does no harm: the checks above read only
    // version, success and checksum.
    db.execute("UPDATE _migrations SET execution_time = $1 WHERE version = $2",
               {static_cast<int64_t>(elapsed.count()), m->version});
  }
}

}  // namespace tomelin::store
