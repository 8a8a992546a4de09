/*
 * Brings this device's database and the cloud's tables into step, and downloads a single book's
 * file on demand. The table descriptions drive both directions: the same column types normalise a
 * row before it is sent and after it is pulled. A run sends files and changed rows first, then
 * pulls table by table from cursors kept in the database, merges each row, and pushes again what
 * the merging left newer here than in the cloud. Markers in the rows (pushed_at, synced_at,
 * file_uploaded) carry the progress, so a run cut short by a network error is taken up by the next
 * one.
 */
#include "core/sync/sync_engine.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_set>

#include "core/store/days.h"
#include "core/store/settings.h"
#include "core/sync/stats_reset.h"

namespace tomelin::sync {

namespace fs = std::filesystem;

// pages_read is absent because it has no updated_at to compare with a marker; pushPagesRead()
// sends it by synced_at instead.
const std::vector<std::string> kPushOrder = {"books",  "reading_positions", "goal_log",     "settings", "shelves",
                                             "highlights", "focus_time",    "reading_time", "page_time"};
// books must come before every table with needsBook set, since applyBook() adds the ids that
// apply() then looks for. settings is absent because run() pulls it by itself, ahead of the
// statistics reset.
const std::vector<std::string> kPullOrder = {"shelves",    "books",        "reading_positions", "highlights", "goal_log",
                                             "focus_time", "reading_time", "page_time",         "pages_read"};

namespace {

// pull() takes a page with fewer rows than this as the last one, so a remote that gave smaller
// pages would end the pull early.
constexpr int kPullPage = 500;
constexpr int kPagesReadBatch = 400;
// How far behind an unsettled cursor the next pull reaches: a cursor at 12:00:10.000 asks for rows
// from 12:00:05.000.
constexpr int64_t kCursorOverlapMs = 5000;
// The overlap, one second for the server's date being given in whole seconds, and one for the time between
// the pull's snapshot and its answer.
constexpr int64_t kSettledMs = kCursorOverlapMs + 2000;

// How a column's value is normalised on its way out and on its way in.
enum class Type { number, text, optText, optNumber, timestamp, flag };

struct Column {
  std::string name;
  Type type;
};

struct Table {
  std::string name;
  // These columns form both the WHERE clause and the ON CONFLICT target, so the local table needs
  // a unique constraint over exactly them.
  std::vector<std::string> keys;
  std::vector<Column> columns;       // the remote row besides user_id, keys included
  std::vector<std::string> values;   // what the last-writer-wins rule copies (not keys, not updated_at)
  // Rows per upsert request; books, whose rows carry cover_data, use 15.
  size_t batch = 200;
  bool needsBook = false;            // rows name a book that must exist here
};

// An empty values list marks a table that applyLastWriterWins() does not handle: books and
// pages_read have merge rules of their own.
const std::vector<Table>& tables() {
  using T = Type;
  // Built once and kept until the program ends, so the references handed out by table() stay
  // valid.
  static const std::vector<Table> all = {
      {"books",
       {"id"},
       {{"id", T::text}, {"title", T::text}, {"author", T::text}, {"genre", T::text}, {"genre_is_manual", T::flag},
        {"format", T::text}, {"file_name", T::text}, {"file_hash", T::text}, {"file_size", T::number},
        {"storage_path", T::optText}, {"cover_data", T::optText}, {"total_pages", T::optNumber},
        {"section_chars", T::optText}, {"finished_at", T::timestamp}, {"last_opened_at", T::timestamp},
        {"added_at", T::timestamp}, {"updated_at", T::timestamp}, {"deleted_at", T::timestamp},
        {"shelf_position", T::optNumber}},
       {},
       15},
      {"reading_positions",
       {"book_id"},
       {{"book_id", T::text}, {"cfi", T::text}, {"page", T::number}, {"updated_at", T::timestamp}},
       {"cfi", "page"},
       200,
       true},
      {"goal_log",
       {"effective_date"},
       {{"effective_date", T::text}, {"pages", T::number}, {"updated_at", T::timestamp}},
       {"pages"}},
      {"settings", {"key"}, {{"key", T::text}, {"value", T::text}, {"updated_at", T::timestamp}}, {"value"}},
      {"shelves",
       {"id"},
       {{"id", T::text}, {"name", T::text}, {"sort_order", T::number}, {"manual_order", T::flag},
        {"user_created", T::flag}, {"updated_at", T::timestamp}, {"deleted_at", T::timestamp}},
       {"name", "sort_order", "manual_order", "user_created", "deleted_at"}},
      {"highlights",
       {"id"},
       {{"id", T::text}, {"book_id", T::text}, {"anchor", T::text}, {"color", T::text}, {"text", T::text},
        {"page", T::number}, {"sort_key", T::number}, {"created_at", T::timestamp}, {"updated_at", T::timestamp},
        {"deleted_at", T::timestamp}},
       {"book_id", "anchor", "color", "text", "page", "sort_key", "created_at", "deleted_at"},
       200,
       true},
      {"focus_time",
       {"local_date", "device_id", "kind"},
       {{"local_date", T::text}, {"device_id", T::text}, {"kind", T::text}, {"seconds", T::number},
        {"updated_at", T::timestamp}},
       {"seconds"}},
      {"reading_time",
       {"book_id", "local_date", "device_id"},
       {{"book_id", T::text}, {"local_date", T::text}, {"device_id", T::text}, {"seconds", T::number},
        {"updated_at", T::timestamp}},
       {"seconds"},
       200,
       true},
      {"page_time",
       {"book_id", "page", "device_id"},
       {{"book_id", T::text}, {"page", T::number}, {"device_id", T::text}, {"seconds", T::number},
        {"updated_at", T::timestamp}},
       {"seconds"},
       200,
       true},
      {"pages_read",
       {"book_id", "page"},
       {{"book_id", T::text}, {"page", T::number}, {"read_at", T::timestamp}, {"local_date", T::text},
        {"device_id", T::text}},
       {},
       400,
       true},
  };
  return all;
}

const Table& table(const std::string& name) {
  for (const auto& t : tables())
    if (t.name == name) return t;
  // An unknown name is a programming mistake, not a sync failure: it is no SyncError, so the
  // handlers in Run do not swallow it.
  throw std::logic_error("not a synced table: " + name);
}

// A pulled row that fails the table's checks; it is logged and never applied.
struct InvalidRow {
  // InvalidRow and MissingBook do not derive from std::exception, so they must be caught by their
  // own types, as the push and pull loops do.
  std::string reason;
};
// A pulled row that names a book this device does not have yet; it is asked for again by the next run.
struct MissingBook {
  std::string bookId;
};

// Keeps log lines short: a value whose JSON text is longer than 60 bytes is cut there and ends in
// an ellipsis.
std::string describe(const Json& value) {
  std::string text = value.dump();
  return text.size() > 60 ? text.substr(0, 60) + "…" : text;
}

// Reads a whole number out of the forms a column may arrive in. 2.5 rounds to 3, true gives 1 and
// "-12" gives -12; null, objects and arrays give nullopt.
std::optional<int64_t> integer(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // An int64_t ends near 9.22e18, and rounding a double beyond it has no defined result; d != d
    // is true only for NaN.
    if (d > 9.2e18 || d < -9.2e18 || d != d) return std::nullopt;
    return static_cast<int64_t>(std::llround(d));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (s.empty() || s.size() > 19) return std::nullopt;
    size_t start = s[0] == '-' ? 1 : 0;
    // Only digits after an optional minus pass, so "12a", "+5", " 7" and a lone "-" are refused.
    if (start == s.size() || s.find_first_not_of("0123456789", start) != std::string::npos) return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

// A book's added_at and updated_at keep a text that is not a time (other columns lose it).
bool keepsUnparsable(const std::string& table, const std::string& column) {
  return table == "books" && (column == "added_at" || column == "updated_at");
}

// Null becomes the type's own default: 0 for number and flag, "" for text, null for the optional
// types and for timestamp. A value of the wrong kind throws InvalidRow, which costs that row and
// not the run.
Json normalise(const Json& value, Type type, const std::string& tableName, const std::string& column,
               const store::TimeZone& zone) {
  // Only builds the exception; the cases throw it, so the description is made just for values that
  // fail.
  auto wrong = [&]() -> InvalidRow { return {column + " is not valid: " + describe(value)}; };
  switch (type) {
    case Type::number:
    case Type::optNumber: {
      if (value.is_null()) return type == Type::number ? Json(0) : Json();
      auto n = integer(value);
      if (!n) throw wrong();
      return *n;
    }
    case Type::text:
    case Type::optText:
      if (value.is_null()) return type == Type::text ? Json("") : Json();
      if (!value.is_string()) throw wrong();
      return value;
    case Type::flag:
      if (value.is_null()) return 0;
      if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
      // Just the number 1 counts as set, so 2 and "0" both give 0.
      if (auto n = integer(value)) return *n == 1 ? 1 : 0;
      // Reached by text that is not a number, which integer() has turned down; "true" is the one
      // word that sets the flag.
      if (value.is_string()) return value.get<std::string>() == "true" ? 1 : 0;
      throw wrong();
    case Type::timestamp: {
      if (value.is_null()) return Json();
      if (!value.is_string()) throw wrong();
      // A text that is no time becomes null instead of failing the row here; apply() later refuses
      // a pulled row whose updated_at came out null.
      auto iso = normaliseTimestamp(value.get<std::string>(), zone);
      if (iso) return *iso;
      if (keepsUnparsable(tableName, column) && !value.get<std::string>().empty()) return value;
      return Json();
    }
  }
  return value;
}

// The row in the table's remote shape, every column normalised (flags still 0/1).
Json normaliseRow(const Table& t, const Json& row, const store::TimeZone& zone) {
  // Columns outside t.columns, such as server_updated_at, are dropped, and a column the row lacks
  // is treated as null.
  if (!row.is_object()) throw InvalidRow{"not an object"};
  Json out = Json::object();
  for (const auto& c : t.columns) {
    auto it = row.find(c.name);
    out[c.name] = normalise(it == row.end() ? Json() : *it, c.type, t.name, c.name, zone);
  }
  return out;
}

// Expects a row from normaliseRow(): the flags must already be the integers 0 or 1 to be turned
// into JSON booleans.
Json remoteShape(const Table& t, const Json& normalised, const std::string& userId) {
  Json out = normalised;
  for (const auto& c : t.columns)
    if (c.type == Type::flag) out[c.name] = out[c.name].get<int64_t>() == 1;
  out["user_id"] = userId;
  return out;
}

// Names come in the order of t.columns. The insert in applyBook() binds its values in that same
// order, so the two must not drift apart.
std::string columnList(const Table& t, const std::string& prefix = "") {
  std::string list;
  for (const auto& c : t.columns) list += (list.empty() ? "" : ", ") + prefix + c.name;
  return list;
}

// Numbers the placeholders from firstParam on. For reading_time and 2 it gives "book_id = $2 AND
// local_date = $3 AND device_id = $4".
std::string keyMatch(const Table& t, size_t firstParam) {
  std::string where;
  for (size_t i = 0; i < t.keys.size(); ++i)
    where += (i ? " AND " : "") + t.keys[i] + " = $" + std::to_string(firstParam + i);
  return where;
}

// Same order as keyMatch(), so the values can be appended directly for its placeholders.
store::Params keyValues(const Table& t, const Json& row) {
  store::Params params;
  for (const auto& k : t.keys) params.push_back(row[k]);
  return params;
}

// Null and every other non-text value read as "", so callers cannot tell a NULL column from an
// empty one.
std::string text(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

void logSkipped(const std::string& tableName, const Json& row, const std::string& reason) {
  std::string id;
  if (row.is_object()) {
    for (const auto& k : table(tableName).keys)
      if (row.contains(k)) id += (id.empty() ? "" : ", ") + describe(row[k]);
  }
  std::cerr << "Sync: skipped a row of " << tableName << (id.empty() ? "" : " (" + id + ")") << ": " << reason << "\n";
}

// Book ids and formats become a file name on this device: nothing that could leave the books folder.
bool safeName(const std::string& s, size_t maxLength) {
  if (s.empty() || s.size() > maxLength || s == "." || s == "..") return false;
  // unsigned matters: where char is signed, the bytes of accented letters would be negative and
  // fail the test against 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == '/' || c == '\\' || c == 0x7f) return false;
  // Two dots in a row are refused anywhere, so "a..b" fails while "a.b" passes.
  return s.find("..") == std::string::npos;
}

bool safeFormat(const std::string& s) {
  if (s.empty() || s.size() > 16) return false;
  // std::isalnum has no defined result for negative values, hence unsigned here too.
  for (unsigned char c : s)
    if (!std::isalnum(c)) return false;
  return true;
}

// A stored path relative to the data folder that stays inside it.
std::optional<fs::path> insideDataFolder(const fs::path& dataFolder, const std::string& relative) {
  // Normalising comes first so that inner steps cannot hide the way out: "books/../../x" becomes
  // "../x" and is refused, while "books/../x" becomes "x" and is accepted.
  fs::path p = fs::path(relative).lexically_normal();
  if (relative.empty() || p.is_absolute() || p.empty() || *p.begin() == "..") return std::nullopt;
  return dataFolder / p;
}

// A text that cannot be parsed comes back unchanged, so the result is not certain to be later than
// the input.
std::string addMs(const std::string& iso, int64_t ms, const store::TimeZone& zone) {
  auto parsed = store::parseIso(iso, zone);
  return parsed ? store::isoFromMs(*parsed + ms) : iso;
}


// The state of one sync. It refers to deps without owning it, and takes the time once, so the rows
// it stamps share one now_.
class Run {
 public:
  Run(SyncDeps& deps) : d_(deps), zone_(deps.clock.zone()), now_(store::isoFromMs(deps.clock.nowMs())) {}

  SyncReport run() {
    // Files go before rows: an upload sets storage_path and moves updated_at on, so the push that
    // follows sends the path in the same run.
    uploadPendingFiles();
    pushTables();
    pushPagesRead();
    // Pulled ahead of the reset step, which reads the reset time from the local database and so
    // sees what other devices have just sent.
    pull("settings");
    applyStatsReset();
    // Needed before the pulls, because apply() checks rows that name a book against this set.
    loadBookIds();
    for (const auto& name : kPullOrder) pull(name);
    // Sends what the pulls left unsent: books whose merge differs from the cloud's copy, and rows
    // whose marker was set back because the cloud held an older version.
    pushTables();
    // Moves the report out, so a Run serves for one run only.
    return std::move(report_);
  }

 private:
  // --- files ----------------------------------------------------------------------------------------------

  void uploadPendingFiles() {
    // file_uploaded is 0 for a file still to send, 1 for one the cloud has, and -1 for one it
    // refused for good. Only 0 is picked up here, and only while the file is on this device.
    auto books = d_.db.select(
        "SELECT id, title, format, stored_path, updated_at FROM books WHERE file_uploaded = 0 AND file_available = 1 "
        "AND deleted_at IS NULL ORDER BY added_at, id");
    for (const auto& b : books) {
      std::string id = text(b["id"]), title = text(b["title"]), format = text(b["format"]);
      // Files lie under the user's id: user "u1" and the text book "tale" give "u1/tale.txt".
      std::string path = d_.remote.userId() + "/" + id + "." + format;
      try {
        auto file = insideDataFolder(d_.dataFolder, text(b["stored_path"]));
        // Thrown as a server error so that the handler below logs it and goes on with the next
        // book; the same holds for a file that cannot be read.
        if (!file) throw SyncError(ErrorKind::server, "its stored path is outside the data folder");
        std::ifstream in(*file, std::ios::binary);
        if (!in) throw SyncError(ErrorKind::server, "the file " + text(b["stored_path"]) + " cannot be read");
        std::ostringstream bytes;
        bytes << in.rdbuf();
        d_.remote.uploadFile(path, bytes.str(), contentTypeFor(format));
        // Written only after the upload succeeded. A run cut between the two leaves 0 in place and
        // uploads the file again. touchedTime() makes updated_at differ from the marker, so push()
        // sees the row.
        d_.db.execute("UPDATE books SET storage_path = $2, file_uploaded = 1, updated_at = $3 WHERE id = $1",
                      {id, path, touchedTime(now_, b["updated_at"])});
      } catch (const SyncError& e) {
        // Without a connection or a valid sign-in the remaining requests would fail as well, so
        // the whole run ends; the book keeps its 0 for the next run.
        if (e.kind() == ErrorKind::network || e.kind() == ErrorKind::auth) throw;
        if (e.kind() == ErrorKind::permanent) {
          // Takes the book out of the query above for later runs. updated_at stays as it is, since
          // nothing here concerns other devices.
          d_.db.execute("UPDATE books SET file_uploaded = -1 WHERE id = $1", {id});
          report_.skippedFiles.push_back(title);
          continue;
        }
        // Any other failure leaves file_uploaded at 0, so the next run tries this book again.
        std::cerr << "Could not upload \"" << title << "\": " << e.what() << "\n";
      }
    }
    auto removed = d_.db.select(
        "SELECT id, storage_path, updated_at FROM books WHERE deleted_at IS NOT NULL AND storage_path IS NOT NULL "
        "AND file_uploaded = 1");
    for (const auto& b : removed) {
      // The cloud's file goes first. If that throws, the row still names the file and the next run
      // repeats the deletion; clearing the path first would lose track of it.
      d_.remote.deleteFile(text(b["storage_path"]));
      d_.db.execute("UPDATE books SET storage_path = NULL, file_uploaded = 0, updated_at = $2 WHERE id = $1",
                    {b["id"], touchedTime(now_, b["updated_at"])});
    }
  }

  // --- push -----------------------------------------------------------------------------------------------

  void pushTables() {
    for (const auto& name : kPushOrder) push(table(name));
  }

  // pushed_at holds the updated_at of the version the cloud is taken to have. A row is due when it
  // has no marker or when the two differ.
  void push(const Table& t) {
    std::string sql = "SELECT " + columnList(t) + " FROM " + t.name +
                      " WHERE (pushed_at IS NULL OR pushed_at <> updated_at)" +
                      (t.name == "settings" ? " AND key <> 'device_id'" : "") + " ORDER BY updated_at";
    auto rows = d_.db.select(sql);
    // $1 is both the marker and the version check. A row sent as of 10:00 and edited at 10:01
    // during the request no longer matches, keeps its old marker and is due again.
    std::string mark = "UPDATE " + t.name + " SET pushed_at = $1 WHERE updated_at = $1 AND " + keyMatch(t, 2);
    for (size_t start = 0; start < rows.size(); start += t.batch) {
      size_t end = std::min(rows.size(), start + t.batch);
      Json batch = Json::array();
      for (size_t i = start; i < end; ++i) {
        try {
          batch.push_back(remoteShape(t, normaliseRow(t, rows[i], zone_), d_.remote.userId()));
        } catch (const InvalidRow& bad) {
          // A local row this program could not have written; it stays here and is reported.
          std::cerr << "Sync: a row of " << t.name << " cannot be sent: " << bad.reason << "\n";
        }
      }
      // Comes before the markers: if it throws, none of this batch is marked and all of it is sent
      // again by the next run. Earlier batches keep theirs.
      d_.remote.upsert(t.name, batch);
      // Only rows still at the version that was sent get the marker: a row edited meanwhile goes out again.
      d_.db.transaction([&] {
        // Runs over every row read, those left out of the batch included, so an invalid row is
        // reported once and not again until an edit changes its updated_at.
        for (size_t i = start; i < end; ++i) {
          store::Params params{rows[i]["updated_at"]};
          for (auto& k : keyValues(t, rows[i])) params.push_back(k);
          d_.db.execute(mark, params);
        }
      });
      report_.tables[t.name].pushed += static_cast<int64_t>(batch.size());
    }
  }

  void pushPagesRead() {
    const Table& t = table("pages_read");
    for (;;) {
      // Takes the unsent rows in rowid order, one batch per pass, until none is left.
      auto rows = d_.db.select(
          "SELECT rowid AS row_number, book_id, page, read_at, local_date, device_id FROM pages_read "
          "WHERE synced_at IS NULL ORDER BY rowid LIMIT $1",
          {kPagesReadBatch});
      if (rows.empty()) return;
      Json batch = Json::array();
      for (const auto& r : rows) {
        try {
          Json shaped = normaliseRow(t, r, zone_);
          if (shaped["read_at"].is_null()) throw InvalidRow{"read_at is not a time"};
          batch.push_back(shaped);
        } catch (const InvalidRow& bad) {
          std::cerr << "Sync: a row of pages_read cannot be sent: " << bad.reason << "\n";
        }
      }
      // Skipped when every row of the batch was invalid; the rows are still marked below.
      if (!batch.empty()) d_.remote.mergePagesRead(batch);
      // The loop ends only because this also marks the invalid rows up to the last rowid read.
      // Left unmarked, they would be selected again on each pass without end.
      d_.db.execute("UPDATE pages_read SET synced_at = $1 WHERE synced_at IS NULL AND rowid <= $2",
                    {now_, rows.back()["row_number"]});
      report_.tables["pages_read"].pushed += static_cast<int64_t>(batch.size());
    }
  }

  // --- statistics reset -----------------------------------------------------------------------------------

  void applyStatsReset() {
    // Kept for the pulls that follow, where beforeReset() compares with it. No value means no
    // reset, and then nothing is filtered.
    resetAt_ = statsResetAt(d_.db, zone_);
    if (!resetAt_) return;
    if (applyResetOnce(d_.db, *resetAt_, now_)) {
      report_.changed.insert("pages_read");
      report_.changed.insert("books");
    }
    // Holds the reset time the cloud was last cleaned for. A later reset has a larger time and so
    // asks for a new cleaning.
    auto cleaned = syncState(d_.db, "cloud_reset_cleaned");
    if (cleaned && *cleaned >= *resetAt_) return;
    try {
      d_.remote.cleanupStatsReset();
      // Set only after the cleaning succeeded; after a failure that is merely logged below, the
      // next run tries again.
      setSyncState(d_.db, "cloud_reset_cleaned", *resetAt_);
    } catch (const SyncError& e) {
      if (e.kind() == ErrorKind::network || e.kind() == ErrorKind::auth) throw;
      std::cerr << "Could not clean up old readings in the cloud: " << e.what() << "\n";
    }
  }

  // Older than the reset: no time, or a time before it.
  bool beforeReset(const Json& time) const {
    if (!resetAt_) return false;
    // Times of the form normaliseTimestamp() gives sort as text in time order. A time equal to the
    // reset is not before it and is kept.
    return !time.is_string() || time.get<std::string>().empty() || time.get<std::string>() < *resetAt_;
  }

  // --- pull -----------------------------------------------------------------------------------------------

  void loadBookIds() {
    books_.clear();
    // Deleted books are included, as their rows remain in the table, so rows that name one are not
    // held back as missing.
    for (const auto& r : d_.db.select("SELECT id FROM books")) books_.insert(text(r["id"]));
  }

  // A table's cursor is the largest server_updated_at seen. The first request reaches five seconds behind
  // it, for rows written at nearly the same moment that were not yet visible to the pull that read past
  // them. Once a pull was answered at least kSettledMs after the cursor by the server's own clock, every
  // row stamped up to the cursor was visible to it: the cursor is marked settled ("pull-settled:<table>")
  // and the next run asks only for newer rows, so a sync with nothing new costs one empty answer per table.
  // Pages after the first ask for rows at or after the last row's time, so rows sharing that time that did
  // not fit in the page are not stepped over; the rows seen again are not applied twice.
  void pull(const std::string& name) {
    const Table& t = table(name);
    std::string cursorKey = "pull:" + name, settledKey = "pull-settled:" + name;
    auto cursor = syncState(d_.db, cursorKey);
    std::optional<std::string> after;
    if (cursor) {
      auto ms = store::parseIso(*cursor, zone_);
      // Settled means the stored value equals the cursor itself, so moving the cursor on ends the
      // settled state without a second write.
      bool settled = syncState(d_.db, settledKey) == cursor;
      // An unsettled cursor asks from five seconds earlier; a settled one, or one that cannot be
      // parsed, is used as it stands.
      after = ms && !settled ? store::isoFromMs(*ms - kCursorOverlapMs) : *cursor;
    }
    std::optional<std::string> largest, heldAt;
    std::optional<int64_t> answeredAt;
    // held: a row waits for its book, so the cursor may not pass it. steppedOver: rows of one time
    // may have been left out, so the cursor may not be settled. inclusive: the next request
    // includes the time in after.
    bool held = false, steppedOver = false, inclusive = false;
    std::unordered_set<std::string> seenAtAfter;  // rows of the previous page stamped with `after`
    auto& counts = report_.tables[name];
    for (;;) {
      auto page = d_.remote.pull(name, after, kPullPage, inclusive);
      const Json& rows = page.rows;
      answeredAt = page.answeredAtMs;
      // One transaction per page, opened after the answer has arrived, so the database is not
      // locked while the cloud is awaited.
      d_.db.transaction([&] {
        for (const auto& row : rows) {
          std::string stamp = row.is_object() ? text(row.value("server_updated_at", Json())) : "";
          // Compares the row's whole text, so a row that changed between the two pages differs and
          // is applied. inclusive is set only together with after, which makes *after valid here.
          if (inclusive && stamp == *after && seenAtAfter.count(row.dump())) continue;
          ++counts.pulled;
          try {
            if (apply(t, row)) {
              ++counts.applied;
              report_.changed.insert(name);
            }
          } catch (const InvalidRow& bad) {
            ++counts.skipped;
            logSkipped(name, row, bad.reason);
          } catch (const MissingBook& missing) {
            // The book's row may reach the cloud after this run pulled books: the cursor stays before
            // this row, so the next run asks for it again.
            ++counts.skipped;
            if (!held) {
              // Only the first waiting row sets the point to return to. largest does not cover
              // this row yet, because it is updated at the end of the loop body.
              held = true;
              heldAt = largest;
            }
            logSkipped(name, row, "the book " + missing.bookId + " is not on this device yet");
          }
          // Assigned without comparing: it is the largest only as long as the remote returns rows
          // in ascending order of server_updated_at.
          if (!stamp.empty()) largest = stamp;
        }
      });
      if (rows.size() < static_cast<size_t>(kPullPage)) break;
      std::string last = rows.back().is_object() ? text(rows.back().value("server_updated_at", Json())) : "";
      // Without a time on its last row there is no point to ask the next page from.
      if (last.empty()) break;
      std::string first = rows.front().is_object() ? text(rows.front().value("server_updated_at", Json())) : "";
      // A whole page stamped with one time cannot be paged through inclusively: step past that time and
      // leave its other rows to the next run's reach behind the cursor.
      inclusive = !(inclusive && first == last);
      // Example: 600 rows share one time T. The first page turns inclusive on with after = T; the
      // second again brings 500 rows of T, so inclusive goes off, the following request starts
      // past T, and the cursor stays unsettled.
      if (!inclusive) steppedOver = true;
      seenAtAfter.clear();
      for (const auto& row : rows)
        if (row.is_object() && text(row.value("server_updated_at", Json())) == last) seenAtAfter.insert(row.dump());
      after = last;
    }
    // If the very first row had to wait, heldAt is empty and the stored cursor stays where it was.
    std::optional<std::string> next = held ? heldAt : largest;
    if (next && next != cursor) setSyncState(d_.db, cursorKey, *next);
    std::optional<std::string> reached = next ? next : cursor;
    if (reached && !held && !steppedOver && answeredAt) {
      auto ms = store::parseIso(*reached, zone_);
      // With kSettledMs at 7000, a cursor at 12:00:10.000 is settled by an answer given at
      // 12:00:17.000 or later. A run that brought no rows can settle the old cursor this way too.
      if (ms && *ms + kSettledMs <= *answeredAt && syncState(d_.db, settledKey) != reached)
        setSyncState(d_.db, settledKey, *reached);
    }
  }

  // Returns true when the row was written here. Throws InvalidRow for a row to skip for good and
  // MissingBook for one to ask for again.
  bool apply(const Table& t, const Json& remote) {
    Json row = normaliseRow(t, remote, zone_);
    if (t.name == "books") return applyBook(row);
    if (t.needsBook && !books_.count(row["book_id"].get<std::string>())) {
      // An empty id will never match a book, so it must not count as missing: that would hold the
      // cursor back on every run.
      if (row["book_id"].get<std::string>().empty()) throw InvalidRow{"book_id is empty"};
      throw MissingBook{row["book_id"].get<std::string>()};
    }
    // Leaves before the updated_at check, since pages_read has no such column.
    if (t.name == "pages_read") return applyPageRead(row);
    for (const auto& k : t.keys)
      if (row[k].is_string() && row[k].get<std::string>().empty()) throw InvalidRow{k + " is empty"};
    if (t.name == "settings" && row["key"] == "device_id") return false;  // each device keeps its own
    // The merge below compares updated_at as text and cannot work with null.
    if (row["updated_at"].is_null()) throw InvalidRow{"updated_at is not a time"};
    if ((t.name == "focus_time" || t.name == "reading_time" || t.name == "page_time") && beforeReset(row["updated_at"]))
      return false;
    if (t.name == "highlights" && row["created_at"].is_null()) row["created_at"] = row["updated_at"];
    return applyLastWriterWins(t, row);
  }

  bool applyLastWriterWins(const Table& t, const Json& row) {
    auto local = d_.db.select("SELECT updated_at FROM " + t.name + " WHERE " + keyMatch(t, 1), keyValues(t, row));
    // An equal time keeps the local row, so a device's own rows coming back from the cloud cause
    // no write.
    if (!local.empty() && text(local[0]["updated_at"]) >= row["updated_at"].get<std::string>()) {
      // The cloud holds an older version than this device sent: another device's push of its older
      // edit replaced it. The marker says what the cloud holds, so the newer row goes out again.
      if (text(local[0]["updated_at"]) > row["updated_at"].get<std::string>()) {
        store::Params params{row["updated_at"]};
        for (auto& k : keyValues(t, row)) params.push_back(k);
        // Example: this device sent its 10:05 version and the cloud shows 10:03. The marker
        // becomes 10:03, differs from updated_at, and the closing push sends the row. A row still
        // waiting to be sent needs no change, hence the condition.
        d_.db.execute("UPDATE " + t.name + " SET pushed_at = $1 WHERE pushed_at = updated_at AND " + keyMatch(t, 2),
                      params);
      }
      return false;
    }
    std::string cols, values, updates;
    store::Params params;
    // Pushes the value before numbering it, so placeholder and parameter always agree. Key columns
    // stay out of the update part.
    auto add = [&](const std::string& col, const Json& value, bool key) {
      params.push_back(value);
      cols += (cols.empty() ? "" : ", ") + col;
      values += (values.empty() ? "$" : ", $") + std::to_string(params.size());
      if (!key) updates += (updates.empty() ? "" : ", ") + col + " = excluded." + col;
    };
    std::string keys;
    for (const auto& k : t.keys) {
      add(k, row[k], true);
      keys += (keys.empty() ? "" : ", ") + k;
    }
    for (const auto& v : t.values) add(v, row[v], false);
    add("updated_at", row["updated_at"], false);
    // Marks the row as already known to the cloud; otherwise the closing push would send back what
    // was just pulled.
    add("pushed_at", row["updated_at"], false);
    d_.db.execute("INSERT INTO " + t.name + " (" + cols + ") VALUES (" + values + ") ON CONFLICT(" + keys +
                      ") DO UPDATE SET " + updates,
                  params);
    return true;
  }

  // The earliest reading of a page wins and a tie keeps the local one. A local time that cannot be
  // parsed gives way to the pulled one.
  bool applyPageRead(const Json& row) {
    if (row["read_at"].is_null()) throw InvalidRow{"read_at is not a time"};
    if (beforeReset(row["read_at"])) return false;
    auto local = d_.db.select("SELECT read_at FROM pages_read WHERE book_id = $1 AND page = $2",
                              {row["book_id"], row["page"]});
    if (!local.empty()) {
      auto localAt = normaliseTimestamp(text(local[0]["read_at"]), zone_);
      if (localAt && *localAt <= row["read_at"].get<std::string>()) return false;
      d_.db.execute(
          "UPDATE pages_read SET read_at = $3, local_date = $4, device_id = $5, synced_at = $6 "
          "WHERE book_id = $1 AND page = $2",
          {row["book_id"], row["page"], row["read_at"], row["local_date"], row["device_id"], now_});
      // synced_at was set along with the new values, so the row is not sent back.
      return true;
    }
    d_.db.execute(
        "INSERT INTO pages_read (book_id, page, read_at, local_date, device_id, synced_at) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {row["book_id"], row["page"], row["read_at"], row["local_date"], row["device_id"], now_});
    return true;
  }

  // --- the book merge -------------------------------------------------------------------------------------

  static const std::vector<std::string>& mergedFields() {
    // Every column of books except id and updated_at. A column added to the table description must
    // be added here as well, or the merge neither compares nor stores it.
    static const std::vector<std::string> fields = {
        "title",         "author",      "genre",       "genre_is_manual", "format",         "file_name",
        "file_hash",     "file_size",   "storage_path", "cover_data",     "total_pages",    "section_chars",
        "finished_at",   "last_opened_at", "added_at", "deleted_at",      "shelf_position"};
    return fields;
  }

  // Compares JSON values, so both rows must be normalised: an integer 1 and the text "1" would
  // count as different.
  static bool differs(const Json& a, const Json& b, bool withUpdatedAt) {
    for (const auto& f : mergedFields())
      if (a[f] != b[f]) return true;
    return withUpdatedAt && a["updated_at"] != b["updated_at"];
  }

  // Null means no time rather than the earliest one: with one side null the other is taken.
  static Json earlier(const Json& a, const Json& b) {
    if (a.is_null()) return b;
    if (b.is_null()) return a;
    return a.get<std::string>() <= b.get<std::string>() ? a : b;
  }
  static Json later(const Json& a, const Json& b) {
    if (a.is_null()) return b;
    if (b.is_null()) return a;
    return a.get<std::string>() >= b.get<std::string>() ? a : b;
  }

  // Merges field by field instead of letting the newer row replace the older, so a deletion, a
  // finish or a cover known to only one side survives.
  bool applyBook(Json c) {
    std::string id = c["id"].get<std::string>(), format = c["format"].get<std::string>();
    if (!safeName(id, 200)) throw InvalidRow{"the book id cannot name a file"};
    if (!safeFormat(format)) throw InvalidRow{"the format " + describe(c["format"]) + " cannot name a file"};
    if (c["updated_at"].is_null() || c["added_at"].is_null()) throw InvalidRow{"added_at or updated_at is missing"};
    std::string storedPath = "books/" + id + "." + format;
    if (!insideDataFolder(d_.dataFolder, storedPath)) throw InvalidRow{"its file would lie outside books/"};

    auto beforeResetOrEmpty = [&](Json& row) {
      // The null check is needed because beforeReset() counts a missing time as before the reset.
      if (!row["finished_at"].is_null() && beforeReset(row["finished_at"])) row["finished_at"] = nullptr;
    };
    beforeResetOrEmpty(c);

    auto localRows = d_.db.select("SELECT " + columnList(table("books")) +
                                  ", stored_path, file_uploaded, file_available FROM books WHERE id = $1",
                                  {id});
    if (localRows.empty()) {
      std::string cols = columnList(table("books"));
      store::Params params;
      std::string values;
      for (const auto& col : table("books").columns) {
        params.push_back(c[col.name]);
        values += (values.empty() ? "$" : ", $") + std::to_string(params.size());
      }
      params.push_back(storedPath);
      // A storage path means the cloud has the file, so this device will not try to upload it.
      // file_available is inserted as 0: the file comes later through fetchBookFile().
      params.push_back(c["storage_path"].is_null() ? 0 : 1);
      params.push_back(c["updated_at"]);
      // The three values after the 19 columns are stored_path, file_uploaded and pushed_at, here
      // $20, $21 and $22.
      size_t n = params.size();
      d_.db.execute("INSERT INTO books (" + cols + ", stored_path, file_available, file_uploaded, pushed_at) VALUES (" +
                        values + ", $" + std::to_string(n - 2) + ", 0, $" + std::to_string(n - 1) + ", $" +
                        std::to_string(n) + ")",
                    params);
      // Lets the tables pulled later in this run find the new book.
      books_.insert(id);
      return true;
    }

    const Json& stored = localRows[0];
    Json l = normaliseRow(table("books"), stored, zone_);
    // Both sides are cleared, or earlier() would bring an old finish back from the other one.
    beforeResetOrEmpty(l);
    // On equal times the local row wins.
    bool remoteWins = c["updated_at"].get<std::string>() > l["updated_at"].get<std::string>();
    const Json& winner = remoteWins ? c : l;
    const Json& loser = remoteWins ? l : c;
    Json m = winner;
    m["finished_at"] = earlier(l["finished_at"], c["finished_at"]);
    // A deletion on either side holds, even when the other side was edited later.
    m["deleted_at"] = earlier(l["deleted_at"], c["deleted_at"]);
    m["last_opened_at"] = later(l["last_opened_at"], c["last_opened_at"]);
    for (const char* f : {"storage_path", "cover_data", "total_pages", "section_chars"})
      if (m[f].is_null()) m[f] = loser[f];
    m["updated_at"] = later(l["updated_at"], c["updated_at"]);

    // True when the merge holds something the cloud's copy lacks.
    bool needsPush = differs(m, c, false);
    if (needsPush && m["updated_at"].get<std::string>() <= c["updated_at"].get<std::string>()) {
      // The merged row must be newer than the cloud's for others to accept it. With the cloud at
      // 12:00:00.500 it gets 12:00:00.501 if this device's clock is behind, and now_ if that is
      // later.
      std::string bumped = addMs(c["updated_at"].get<std::string>(), 1, zone_);
      m["updated_at"] = bumped > now_ ? bumped : now_;
    }
    // The stored row itself, not its normalised copy, decides whether anything is written.
    Json asStored = normaliseRow(table("books"), stored, zone_);
    // Normalised afresh rather than reusing l: l may have lost its finished_at to the reset, and
    // that loss has to be written. The second test also rewrites an updated_at stored in another
    // form.
    if (!differs(m, asStored, true) && stored["updated_at"] == m["updated_at"]) return false;

    // Only a deletion that is news to this device removes the file.
    bool deletedHere = !m["deleted_at"].is_null() && l["deleted_at"].is_null();
    int64_t fileAvailable = stored["file_available"].get<int64_t>();
    if (deletedHere) {
      if (auto file = insideDataFolder(d_.dataFolder, text(stored["stored_path"]))) {
        std::error_code ignored;
        // The error is dropped because the merge must go on; the row is marked as having no file
        // either way.
        fs::remove(*file, ignored);
      }
      fileAvailable = 0;
    }
    // A storage path from either side means the cloud has the file. Without one the local state
    // stays, so a waiting upload remains waiting.
    int64_t fileUploaded = m["storage_path"].is_null() ? stored["file_uploaded"].get<int64_t>() : 1;
    store::Params params{id};
    std::string sets;
    // The id is already $1, so the fields start at $2.
    for (const auto& f : mergedFields()) {
      params.push_back(m[f]);
      sets += (sets.empty() ? "" : ", ") + f + " = $" + std::to_string(params.size());
    }
    params.push_back(m["updated_at"]);
    sets += ", updated_at = $" + std::to_string(params.size());
    params.push_back(fileAvailable);
    sets += ", file_available = $" + std::to_string(params.size());
    params.push_back(fileUploaded);
    sets += ", file_uploaded = $" + std::to_string(params.size());
    // The cloud holds the same content, so the row is marked as sent; otherwise the marker stays
    // as it was.
    if (!needsPush) {
      params.push_back(m["updated_at"]);
      sets += ", pushed_at = $" + std::to_string(params.size());
    }
    d_.db.execute("UPDATE books SET " + sets + " WHERE id = $1", params);
    return true;
  }

  SyncDeps& d_;
  const store::TimeZone& zone_;
  std::string now_;
  std::optional<std::string> resetAt_;
  std::unordered_set<std::string> books_;
  SyncReport report_;
};

}  // namespace

// Adds up both pushes of a run and the pages_read rows; rows left out as invalid were not counted.
int64_t SyncReport::pushed() const {
  int64_t n = 0;
  for (const auto& [name, c] : tables) n += c.pushed;
  return n;
}

// Gives an updated_at later than the current one even if this device's clock is behind: with
// current at 12:00:05.000 and now at 12:00:01.000 it returns 12:00:05.001. Without this, push() or
// another device could take the edit for an old version.
std::string touchedTime(const std::string& now, const Json& current) {
  if (!current.is_string() || current.get<std::string>() < now) return now;
  static const store::TimeZone utc("UTC");
  auto parsed = store::parseIso(current.get<std::string>(), utc);
  std::string after = parsed ? store::isoFromMs(*parsed + 1) : now;
  // A current value that is not a time cannot be moved on by a millisecond, so now is used.
  return after > current.get<std::string>() ? after : now;
}

// Gives the one fixed-width UTC form that the merge rules and beforeReset() compare as plain text,
// or nullopt for a text that is no time.
std::optional<std::string> normaliseTimestamp(const std::string& text, const store::TimeZone& zone) {
  // The common case, already "YYYY-MM-DDTHH:MM:SS.mmmZ", needs no parsing.
  static const char* shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() == 24) {
    bool same = true;
    for (size_t i = 0; i < 24 && same; ++i)
      same = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == shape[i];
    if (same) return text;
  }
  return store::toIsoOrNull(text, zone);
}

std::string contentTypeFor(const std::string& format) {
  static const std::map<std::string, std::string> types = {
      {"epub", "application/epub+zip"},         {"pdf", "application/pdf"},
      {"mobi", "application/x-mobipocket-ebook"}, {"azw3", "application/vnd.amazon.ebook"},
      {"azw", "application/vnd.amazon.ebook"},   {"fb2", "application/x-fictionbook+xml"},
      {"cbz", "application/vnd.comicbook+zip"},  {"txt", "text/plain"}};
  // The lookup is exact, so "PDF" in capitals gets the general type, as an unknown format does.
  auto it = types.find(format);
  return it == types.end() ? "application/octet-stream" : it->second;
}

SyncReport runSync(SyncDeps& deps) {
  // A fresh Run for each call: what carries over between syncs lies in the database alone.
  return deps.db.signal().runQuietly([&] { return Run(deps).run(); });
}

void fetchBookFile(SyncDeps& deps, const std::string& bookId, const Remote::Progress& onProgress) {
  auto rows =
      deps.db.select("SELECT stored_path, storage_path, file_available, file_size FROM books WHERE id = $1", {bookId});
  // An unknown book and one whose file is already here both return quietly, without a request or a
  // progress call.
  if (rows.empty() || rows[0]["file_available"] == 1) return;
  std::string storage = text(rows[0]["storage_path"]);
  if (storage.empty())
    throw SyncError(ErrorKind::permanent, "This book’s file was never uploaded from the device it was added on.");
  auto target = insideDataFolder(deps.dataFolder, text(rows[0]["stored_path"]));
  if (!target) throw SyncError(ErrorKind::permanent, "This book’s file cannot be stored on this device.");
  // The whole file is held in memory. A missing or unreadable file_size is passed on as 0.
  std::string bytes = deps.remote.downloadFile(storage, onProgress, integer(rows[0]["file_size"]).value_or(0));
  fs::create_directories(target->parent_path());
  // Written beside the target and renamed, so a cut download never leaves half a book in its place.
  fs::path temp = target->string() + ".download";
  {
    // The inner block closes the stream before the rename, which some systems refuse for an open
    // file.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out write errors such as a full disk before the rename can put a short file
    // in place.
    if (!out.flush()) throw SyncError(ErrorKind::server, "The book’s file could not be written on this device.");
  }
  fs::rename(temp, *target);
  // Set last, so a failure in any earlier step leaves 0 and the next call downloads again.
  // updated_at is not touched: having the file concerns this device only.
  deps.db.execute("UPDATE books SET file_available = 1 WHERE id = $1", {bookId});
}

}  // namespace tomelin::sync
