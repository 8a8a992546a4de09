#include "core/store/database.h"

#include <chrono>
#include <thread>

#include <sqlite3.h>

#include <string_view>
#include <utility>

namespace tomelin::store {

void Database::StatementDeleter::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

Database::Database(const std::filesystem::path& file) : file_(file) {
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError("unable to open database file " + file.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
  harden();
  // WAL keeps the file whole through a crash; NORMAL sync is durable at every checkpoint and loses at
  // most the last commits on power loss, never the file.
  // Turning a new file to WAL needs it alone for a moment; when another process opens it at the same
  // instant, SQLite answers "locked" at once instead of waiting, so the switch is tried again.
  for (int tries = 0;; ++tries) {
    int rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
    if (!busy || tries >= 250) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw SqlError("unable to open database file " + file.string() + ": " + message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  executeScript("PRAGMA synchronous = NORMAL;");
}

namespace {

bool equalsNoCase(const char* a, const char* b) { return a && sqlite3_stricmp(a, b) == 0; }

}  // namespace

// Statements reach this connection from the user interface, so everything the program never does is
// shut off: other database files (ATTACH, and VACUUM INTO, which reports itself as an attach), loading
// native code, the tokenizer function that takes a raw pointer, and schema writes by hand (DEFENSIVE
// keeps sqlite_master read-only as long as writable_schema stays off, and the authorizer keeps it off).
// The schema changes of CREATE, ALTER and DROP still run.
void Database::harden() {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_enable_load_extension(db_, 0);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_set_authorizer(
      db_,
      [](void* self, int action, const char* a, const char* b, const char*, const char*) -> int {
        auto& refusal = static_cast<Database*>(self)->refusal_;
        switch (action) {
          case SQLITE_ATTACH:
          case SQLITE_DETACH:
            refusal = "Statements that open or write another database file (ATTACH, DETACH, VACUUM INTO) are not allowed";
            return SQLITE_DENY;
          case SQLITE_FUNCTION:
            if (equalsNoCase(b, "load_extension") || equalsNoCase(b, "fts3_tokenizer")) {
              refusal = std::string("The function ") + b + " is not allowed";
              return SQLITE_DENY;
            }
            return SQLITE_OK;
          case SQLITE_PRAGMA:
            // writable_schema would let statements rewrite the schema; trusted_schema would let the schema
            // run functions it names.
            if (equalsNoCase(a, "writable_schema") || (equalsNoCase(a, "trusted_schema") && b)) {
              refusal = std::string("PRAGMA ") + a + " is not allowed";
              return SQLITE_DENY;
            }
            return SQLITE_OK;
          default:
            return SQLITE_OK;
        }
      },
      this);
}

Database::~Database() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

void Database::fail(const std::string& what) {
  if (sqlite3_errcode(db_) == SQLITE_AUTH && !refusal_.empty()) {
    std::string refusal = std::move(refusal_);
    refusal_.clear();
    throw SqlError(refusal);
  }
  throw SqlError(what + ": " + sqlite3_errmsg(db_) + " (code: " + std::to_string(sqlite3_extended_errcode(db_)) + ")");
}

sqlite3_stmt* Database::prepareCached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return it->second.get();
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail) !=
      SQLITE_OK)
    fail("error returned from database");
  // No statement at the start (an empty text, ";" or only a comment): the caller looks further or refuses.
  if (!raw) return nullptr;
  Statement stmt(raw);
  if (tail && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) return nullptr;
  if (cache_.size() > 256) cache_.clear();
  return cache_.emplace(sql, std::move(stmt)).first->second.get();
}

std::vector<Database::Statement> Database::prepareAll(const std::string& sql) {
  std::vector<Statement> out;
  const char* p = sql.c_str();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail) != SQLITE_OK)
      fail("error returned from database");
    if (raw) out.emplace_back(raw);
    if (!tail || tail == p) break;
    p = tail;
  }
  return out;
}

namespace {

constexpr const char* kNothingToRun = "The query has nothing to run (it is empty or only a comment)";

// The number of "$12" or "?12"; anything else is refused by name.
size_t parameterNumber(const char* name) {
  std::string_view digits(name + 1);
  size_t number = 0;
  bool valid = !digits.empty() && digits.size() <= 6 && digits[0] != '0';
  for (char c : digits) {
    if (c < '0' || c > '9') valid = false;
    else number = number * 10 + static_cast<size_t>(c - '0');
  }
  if (!valid)
    throw SqlError(std::string("Unknown query parameter ") + name + ": parameters are numbered $1, $2, …");
  return number;
}

}  // namespace

void Database::bind(sqlite3_stmt* stmt, const Params& params) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    size_t index = static_cast<size_t>(i);
    // "$3" takes the third value wherever it stands; "?" takes values in order.
    if (name && (name[0] == '$' || name[0] == '?') && name[1]) index = parameterNumber(name);
    if (index > params.size()) {
      sqlite3_bind_null(stmt, i);
      continue;
    }
    const Json& v = params[index - 1];
    int rc = SQLITE_OK;
    if (v.is_null()) rc = sqlite3_bind_null(stmt, i);
    else if (v.is_boolean()) rc = sqlite3_bind_int64(stmt, i, v.get<bool>() ? 1 : 0);
    else if (v.is_number_integer()) rc = sqlite3_bind_int64(stmt, i, v.get<int64_t>());
    else if (v.is_number_unsigned()) rc = sqlite3_bind_int64(stmt, i, static_cast<int64_t>(v.get<uint64_t>()));
    else if (v.is_number_float()) rc = sqlite3_bind_double(stmt, i, v.get<double>());
    else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      std::string s = v.dump();
      rc = sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail("could not bind a parameter");
  }
}

namespace {

Json columnValue(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, col);
    case SQLITE_NULL: return nullptr;
    default: {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
    }
  }
}

}  // namespace

ExecuteResult Database::execute(const std::string& sql, const Params& params) {
  std::lock_guard lock(mutex_);
  ExecuteResult result;
  auto runOne = [&](sqlite3_stmt* stmt) {
    bind(stmt, params);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      sqlite3_reset(stmt);
      fail("error returned from database");
    }
    if (!sqlite3_stmt_readonly(stmt)) result.rowsAffected += sqlite3_changes64(db_);
    sqlite3_reset(stmt);
  };
  if (sqlite3_stmt* cached = prepareCached(sql)) {
    runOne(cached);
  } else {
    auto statements = prepareAll(sql);
    if (statements.empty()) throw SqlError(kNothingToRun);
    for (auto& stmt : statements) runOne(stmt.get());
  }
  result.lastInsertId = sqlite3_last_insert_rowid(db_);
  return result;
}

Rows Database::select(const std::string& sql, const Params& params) {
  Rows rows;
  std::vector<std::string> names;
  selectEach(sql, params, [&](const RowView& row) {
    sqlite3_stmt* stmt = row.statement();
    int columns = sqlite3_column_count(stmt);
    if (names.empty()) {
      for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(stmt, c));
    }
    Json object = Json::object();
    for (int c = 0; c < columns; ++c) object[names[c]] = columnValue(stmt, c);
    rows.push_back(std::move(object));
  });
  return rows;
}

void Database::selectEach(const std::string& sql, const Params& params,
                          const std::function<void(const RowView&)>& each) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* stmt = prepareCached(sql);
  std::vector<Statement> uncached;
  if (!stmt) {
    uncached = prepareAll(sql);
    if (uncached.empty()) throw SqlError(kNothingToRun);
    if (uncached.size() > 1) throw SqlError("a select runs one statement");
    stmt = uncached.front().get();
  }
  bind(stmt, params);
  // Reset however the rows end, so that the cached statement holds no read open.
  struct Reset {
    sqlite3_stmt* stmt;
    ~Reset() { sqlite3_reset(stmt); }
  } reset{stmt};
  RowView row(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) each(row);
  if (rc != SQLITE_DONE) fail("error returned from database");
}

bool RowView::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string_view RowView::text(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return {};
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

std::optional<int64_t> RowView::integer(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt_, column);
    case SQLITE_FLOAT: return static_cast<int64_t>(sqlite3_column_double(stmt_, column));
    default: return std::nullopt;
  }
}

std::optional<double> RowView::real(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt_, column));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, column);
    default: return std::nullopt;
  }
}

void Database::executeScript(const std::string& sql) {
  std::lock_guard lock(mutex_);
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    if (sqlite3_errcode(db_) == SQLITE_AUTH && !refusal_.empty()) message = std::exchange(refusal_, {});
    throw SqlError("error returned from database: " + message);
  }
}

}  // namespace tomelin::store

namespace tomelin::store {

void Database::immediateTransaction(const std::function<void()>& work) {
  std::lock_guard lock(mutex_);
  // The busy timeout waits up to 5 s for another writer; a longer write elsewhere (another process
  // importing a large batch, a migration) is waited out rather than turned into a failure.
  constexpr int kBusyRounds = 24;
  for (int round = 1;; ++round) {
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if ((rc & 0xFF) != SQLITE_BUSY || round == kBusyRounds) fail("could not start a transaction");
  }
  try {
    work();
    executeScript("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace tomelin::store
