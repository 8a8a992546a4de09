/*
 * Keeps one open connection for each loaded URL in open_, guarded by mutex_. A load puts the
 * connection there; execute, select, selectEach and transaction look it up and run on it, so they
 * throw SqlError for a URL that is not loaded.
 */
#include "core/store/sql_service.h"

namespace tomelin::store {

std::filesystem::path databasePath(const std::filesystem::path& dataFolder, const std::string& url) {
  const std::string prefix = "sqlite:";
  if (url.rfind(prefix, 0) != 0) throw SqlError("invalid database url: " + url);
  std::filesystem::path name = url.substr(prefix.size());
  // Only a bare file name passes: for "a/b.db" filename() is "b.db", which differs from the whole.
  if (name.empty() || name.is_absolute() || name.filename() != name || name == "." || name == "..")
    throw SqlError("invalid database url: " + url);
  return dataFolder / name;
}

SqlService::SqlService(std::filesystem::path dataFolder, std::map<std::string, std::vector<Migration>> migrations)
    : dataFolder_(std::move(dataFolder)), migrations_(std::move(migrations)) {}

std::string SqlService::load(const std::string& url) {
  std::lock_guard lock(mutex_);
  // The lock is held through opening and migrating, so a second caller waits and then finds the
  // URL here.
  if (open_.count(url)) return url;
  std::filesystem::path file = databasePath(dataFolder_, url);
  std::error_code ec;
  std::filesystem::create_directories(dataFolder_, ec);
  auto db = std::make_shared<Database>(file);
  ++openCount_;
  auto it = migrations_.find(url);
  // Migrations run before the connection enters open_, so when one throws the URL stays unloaded
  // and a later load starts afresh.
  if (it != migrations_.end()) applyMigrations(*db, it->second);
  open_.emplace(url, std::move(db));
  return url;
}

std::shared_ptr<Database> SqlService::connection(const std::string& db) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(db);
  if (it == open_.end()) throw SqlError("database " + db + " not loaded");
  // The shared pointer keeps the connection alive for a statement still running when close removes
  // it.
  return it->second;
}

ExecuteResult SqlService::execute(const std::string& db, const std::string& query, const Params& values) {
  return connection(db)->execute(query, values);
}

Rows SqlService::select(const std::string& db, const std::string& query, const Params& values) {
  return connection(db)->select(query, values);
}

void SqlService::selectEach(const std::string& db, const std::string& query, const Params& values,
                            const std::function<void(const RowView&)>& each) {
  connection(db)->selectEach(query, values, each);
}

void SqlService::transaction(const std::string& db, const std::function<void()>& work) {
  connection(db)->immediateTransaction(work);
}

void SqlService::close(const std::string& db) {
  std::lock_guard lock(mutex_);
  if (db.empty()) open_.clear();
  else if (!open_.erase(db)) throw SqlError("database " + db + " not loaded");
}

}  // namespace tomelin::store
