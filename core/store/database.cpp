#include "core/store/database.h"

#include <sqlite3.h>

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
  // WAL keeps the file whole through a crash; NORMAL sync is durable at every checkpoint and loses at
  // most the last commits on power loss, never the file.
  executeScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
}

Database::~Database() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

void Database::fail(const std::string& what) {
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

void Database::bind(sqlite3_stmt* stmt, const Params& params) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    size_t index = static_cast<size_t>(i);
    // "$3" takes the third value wherever it stands; "?" takes values in order.
    if (name && (name[0] == '$' || name[0] == '?') && name[1]) index = std::stoul(name + 1);
    if (index == 0 || index > params.size()) {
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
    for (auto& stmt : prepareAll(sql)) runOne(stmt.get());
  }
  result.lastInsertId = sqlite3_last_insert_rowid(db_);
  return result;
}

Rows Database::select(const std::string& sql, const Params& params) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* stmt = prepareCached(sql);
  if (!stmt) throw SqlError("a select runs one statement");
  bind(stmt, params);
  Rows rows;
  int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  for (int c = 0; c < columns; ++c) names.emplace_back(sqlite3_column_name(stmt, c));
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Json row = Json::object();
    for (int c = 0; c < columns; ++c) row[names[c]] = columnValue(stmt, c);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    sqlite3_reset(stmt);
    fail("error returned from database");
  }
  sqlite3_reset(stmt);
  return rows;
}

void Database::executeScript(const std::string& sql) {
  std::lock_guard lock(mutex_);
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw SqlError("error returned from database: " + message);
  }
}

}  // namespace tomelin::store
