#include "core/store/read_indexes.h"

#include <string>

namespace tomelin::store {

void ensureReadIndexes(SqlService& sql, const std::string& db) {
  const std::string quarter = kReadAtQuarterSql, canonical = kReadAtCanonicalSql;
  const std::string statements[] = {
      // The library page: its list of books without reading past the covers, and which books have none.
      "CREATE INDEX IF NOT EXISTS idx_books_library ON books (deleted_at, added_at, id, title, author, genre, format, "
      "total_pages, finished_at, last_opened_at, updated_at, file_available, shelf_position)",
      "CREATE INDEX IF NOT EXISTS idx_books_without_cover ON books (id) WHERE cover_data IS NULL",
      // Each book's first reading day, one look-up per book.
      "CREATE INDEX IF NOT EXISTS idx_pages_read_book_day ON pages_read (book_id, local_date)",
      // The hours of the day pages were read in: a few look-ups per quarter hour of the day instead of every
      // row; the rows of another form are few and listed by the second index.
      "CREATE INDEX IF NOT EXISTS idx_pages_read_quarter ON pages_read (" + quarter + ", read_at)",
      "CREATE INDEX IF NOT EXISTS idx_pages_read_other_time ON pages_read (read_at) WHERE NOT " + canonical,
  };
  for (const std::string& statement : statements) {
    try {
      sql.execute(db, statement);
    } catch (const SqlError&) {
      return;
    }
  }
}

}  // namespace tomelin::store
