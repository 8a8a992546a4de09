/*
 * Reads and writes books, reading progress, goals and positions through plain SQL on the store
 * handle. The functions keep no state and open no transaction, so a caller that needs several
 * writes to succeed together must provide one. Times and local days come in as text from the
 * caller; nothing here reads a clock. Writes stamp updated_at where the table has it and leave
 * pushed_at alone, and a difference between the two marks a row for sending to the cloud.
 */
#include "core/store/queries.h"

#include <algorithm>
#include <cmath>

namespace tomelin::store {
namespace {

// Takes the rows by value so that the first can be moved out instead of copied. No rows gives an
// empty result, not an error.
std::optional<Json> firstRow(Rows rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace

std::vector<int64_t> pagesReadOf(StoreHandle& db, const std::string& book) {
  std::vector<int64_t> pages;
  for (const auto& row : db.select("SELECT page FROM pages_read WHERE book_id = $1 ORDER BY page ASC", {book}))
    pages.push_back(row["page"].get<int64_t>());
  return pages;
}

// A page counts once per book, on the day it was first read. If page 5 is read on Monday and again
// on Tuesday, the second insert is dropped and Monday's date and device stay.
void insertPages(StoreHandle& db, const std::string& book, const std::vector<int64_t>& pages,
                 const std::string& readAt, const std::string& localDay, const std::string& device) {
  for (int64_t page : pages)
    db.execute(
        "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT(book_id, page) DO NOTHING",
        {book, page, readAt, localDay, device});
}

// Counts pages over all books and devices. A day without pages has no entry, rather than a zero.
std::map<std::string, int64_t> pagesPerDay(StoreHandle& db) {
  std::map<std::string, int64_t> days;
  for (const auto& row : db.select("SELECT local_date, COUNT(*) AS n FROM pages_read GROUP BY local_date"))
    days[row["local_date"].get<std::string>()] = row["n"].get<int64_t>();
  return days;
}

// Adds to the stored seconds instead of replacing them: 40 and then 25 for the same book, day and
// device leaves 65. Passing the same amounts twice therefore counts them twice, so callers must
// hand over only time not yet saved. The device is part of the key, so two devices never add to
// the same row.
void addTime(StoreHandle& db, const std::string& book, const std::string& device,
             const std::map<std::string, int64_t>& secondsByDay, const std::map<int64_t, int64_t>& secondsByPage,
             const std::string& now) {
  for (const auto& [day, seconds] : secondsByDay)
    db.execute(
        "INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT(book_id, local_date, device_id) DO UPDATE SET seconds = seconds + excluded.seconds, "
        "updated_at = excluded.updated_at",
        {book, day, device, seconds, now});
  for (const auto& [page, seconds] : secondsByPage)
    db.execute(
        "INSERT INTO page_time (book_id, page, device_id, seconds, updated_at) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT(book_id, page, device_id) DO UPDATE SET seconds = seconds + excluded.seconds, "
        "updated_at = excluded.updated_at",
        {book, page, device, seconds, now});
}

std::map<std::string, int64_t> secondsPerDay(StoreHandle& db) {
  std::map<std::string, int64_t> days;
  for (const auto& row : db.select("SELECT local_date, SUM(seconds) AS s FROM reading_time GROUP BY local_date"))
    days[row["local_date"].get<std::string>()] = row["s"].get<int64_t>();
  return days;
}

// COALESCE keeps the first finishing time when a book is finished again, while updated_at still
// moves on.
void markFinished(StoreHandle& db, const std::string& book, const std::string& now) {
  db.execute("UPDATE books SET finished_at = COALESCE(finished_at, $2), updated_at = $2 WHERE id = $1", {book, now});
}

// Leaves the book itself out and adds one for it, so the answer is the same before and after
// markFinished. With four other finished books it is 5 either way.
int64_t finishedOrdinal(StoreHandle& db, const std::string& book) {
  Rows rows = db.select(
      "SELECT COUNT(*) AS n FROM books WHERE finished_at IS NOT NULL AND deleted_at IS NULL AND id != $1", {book});
  return 1 + rows[0]["n"].get<int64_t>();
}

int64_t finishedCount(StoreHandle& db) {
  Rows rows = db.select("SELECT COUNT(*) AS n FROM books WHERE finished_at IS NOT NULL AND deleted_at IS NULL");
  return rows[0]["n"].get<int64_t>();
}

// Days are stored as YYYY-MM-DD, so sorting them as text also sorts them by date.
std::vector<GoalEntry> goalLog(StoreHandle& db) {
  std::vector<GoalEntry> log;
  for (const auto& row : db.select("SELECT effective_date, pages FROM goal_log ORDER BY effective_date ASC"))
    log.push_back({row["effective_date"].get<std::string>(), row["pages"].get<int64_t>()});
  return log;
}

int64_t setGoal(StoreHandle& db, double pages, const std::string& effectiveDay, const std::string& now) {
  // JavaScript's Math.round: halves go up, also for the clamp's lower edge.
  double rounded = std::isfinite(pages) ? std::floor(pages + 0.5) : 1;
  // Clamping happens while the value is still a double, because converting one that is too large
  // for the integer is undefined. So 0.4 rounds to 0 and becomes 1, 2.5 becomes 3 and 20000
  // becomes 10000. Infinity and NaN were already turned into 1 above.
  int64_t stored = static_cast<int64_t>(std::clamp(rounded, 1.0, 10000.0));
  // The day is the key, so a second goal for the same day replaces the first, and other days keep
  // theirs.
  db.execute(
      "INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ($1, $2, $3) "
      "ON CONFLICT(effective_date) DO UPDATE SET pages = excluded.pages, updated_at = excluded.updated_at",
      {effectiveDay, stored, now});
  // Returns the value after rounding and clamping, which may differ from the one passed in.
  return stored;
}

bool hasGoal(StoreHandle& db) { return !db.select("SELECT 1 AS one FROM goal_log LIMIT 1").empty(); }

// A removed book doesn't match, so the same file can be imported again. The index on file_hash
// isn't unique, hence the limit of one row.
std::optional<Json> findBookByHash(StoreHandle& db, const std::string& hash) {
  return firstRow(db.select("SELECT * FROM books WHERE file_hash = $1 AND deleted_at IS NULL LIMIT 1", {hash}));
}

// Columns not named here start from their schema defaults, such as file_available at 1 and
// file_uploaded at 0. There is no conflict clause, so an id already in the table is an error, even
// if that book was removed.
void insertBook(StoreHandle& db, const NewBook& b, const std::string& now) {
  db.execute(
      "INSERT INTO books (id, title, author, genre, format, file_name, file_hash, file_size, stored_path, "
      "cover_data, added_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $11)",
      {b.id, b.title, b.author, b.genre, b.format, b.fileName, b.fileHash, b.fileSize, b.storedPath,
       b.coverData ? Json(*b.coverData) : Json(nullptr), now});
}

// An unknown id changes no row and raises no error; the same goes for the other updates by id
// here.
void renameBook(StoreHandle& db, const std::string& book, const std::string& title, const std::string& now) {
  db.execute("UPDATE books SET title = $2, updated_at = $3 WHERE id = $1", {book, title, now});
}

std::optional<Json> getBook(StoreHandle& db, const std::string& book) {
  return firstRow(db.select("SELECT * FROM books WHERE id = $1 AND deleted_at IS NULL", {book}));
}

void setBookLayout(StoreHandle& db, const std::string& book, int64_t totalPages, const std::string& sectionChars,
                   const std::string& now) {
  db.execute("UPDATE books SET total_pages = $2, section_chars = $3, updated_at = $4 WHERE id = $1",
             {book, totalPages, sectionChars, now});
}

void touchOpened(StoreHandle& db, const std::string& book, const std::string& now) {
  db.execute("UPDATE books SET last_opened_at = $2, updated_at = $2 WHERE id = $1", {book, now});
}

std::optional<Json> getPosition(StoreHandle& db, const std::string& book) {
  return firstRow(db.select("SELECT * FROM reading_positions WHERE book_id = $1", {book}));
}

// The newest call wins without comparing timestamps, so an older position saved late would replace
// a newer one.
void savePosition(StoreHandle& db, const std::string& book, const std::string& cfi, int64_t page,
                  const std::string& now) {
  db.execute(
      "INSERT INTO reading_positions (book_id, cfi, page, updated_at) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT(book_id) DO UPDATE SET cfi = excluded.cfi, page = excluded.page, updated_at = excluded.updated_at",
      {book, cfi, page, now});
}

// Only marks the row. Pages and reading time stay in their tables, so the daily totals above still
// include a removed book, whereas the finished counts leave it out.
void softDeleteBook(StoreHandle& db, const std::string& book, const std::string& now) {
  db.execute("UPDATE books SET deleted_at = $2, updated_at = $2 WHERE id = $1", {book, now});
}

}  // namespace tomelin::store
