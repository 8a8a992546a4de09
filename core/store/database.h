// One SQLite connection: statements with $1, $2, … parameters, rows as JSON objects keyed by column name.
// Opened in WAL mode with a busy timeout; prepared statements are cached by their text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace tomelin::store {

using Json = nlohmann::json;
using Params = std::vector<Json>;  // text, numbers or null (booleans are bound as 1/0)
using Rows = std::vector<Json>;    // each row an object keyed by column name

struct ExecuteResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
};

// A failure of the database; what() is the text callers show or wrap in their own message.
class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row of a select read in place, for reads of many rows that need no JSON objects. Valid only inside
// the callback it is given to; columns are counted from 0 in the order of the select.
class RowView {
 public:
  explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool isNull(int column) const;
  // A text (or blob) column's bytes, "" for any other kind of value; the view ends with the callback.
  std::string_view text(int column) const;
  // A number's value (a real one cut to a whole number), nothing for null and text.
  std::optional<int64_t> integer(int column) const;
  // A number's value, nothing for null and text.
  std::optional<double> real(int column) const;

 private:
  friend class Database;
  sqlite3_stmt* statement() const { return stmt_; }
  sqlite3_stmt* stmt_;
};

class Database {
 public:
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs every statement of the text in order, each with the same parameters.
  ExecuteResult execute(const std::string& sql, const Params& params = {});
  Rows select(const std::string& sql, const Params& params = {});
  // The same rows, each handed to `each` in turn instead of being built into JSON.
  void selectEach(const std::string& sql, const Params& params, const std::function<void(const RowView&)>& each);
  // Runs a script of statements without parameters (migrations).
  void executeScript(const std::string& sql);

  // Runs work between BEGIN IMMEDIATE and COMMIT, so that what it reads stays true until its writes are
  // in, even against other processes on the same file. The connection is held for the whole time: no
  // other thread's statement lands inside. Waits as long as another writer holds the file; rolls back
  // and rethrows when work throws.
  void immediateTransaction(const std::function<void()>& work);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

  sqlite3_stmt* prepareCached(const std::string& sql);
  std::vector<Statement> prepareAll(const std::string& sql);
  void bind(sqlite3_stmt* stmt, const Params& params);
  [[noreturn]] void fail(const std::string& what);
  void harden();

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;  // recursive: statements run inside immediateTransaction
  std::unordered_map<std::string, Statement> cache_;
  std::string refusal_;  // why the authorizer refused the statement being prepared
};

}  // namespace tomelin::store
