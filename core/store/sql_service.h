// The SQL service behind "plugin:sql|…": databases named by URL ("sqlite:leafnest.db"), each a file in the
// application data folder, opened once and brought forward by the migrations before the first answer.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/store/database.h"
#include "core/store/migrations.h"

namespace tomelin::store {

class SqlService {
 public:
  // migrations: URL → the list applied when that database is loaded.
  SqlService(std::filesystem::path dataFolder, std::map<std::string, std::vector<Migration>> migrations);

  // Opens (or creates) the database and applies its migrations; answers the name it is known by (the URL).
  std::string load(const std::string& url);
  ExecuteResult execute(const std::string& db, const std::string& query, const Params& values = {});
  Rows select(const std::string& db, const std::string& query, const Params& values = {});
  void selectEach(const std::string& db, const std::string& query, const Params& values,
                  const std::function<void(const RowView&)>& each);
  // Database::immediateTransaction on the named database.
  void transaction(const std::string& db, const std::function<void()>& work);
  void close(const std::string& db = "");

  // How many databases were opened since start (tests check that concurrent first uses open one).
  int openCount() const { return openCount_; }

 private:
  std::shared_ptr<Database> connection(const std::string& db);

  std::filesystem::path dataFolder_;
  std::map<std::string, std::vector<Migration>> migrations_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Database>> open_;
  int openCount_ = 0;
};

// "sqlite:leafnest.db" → <data folder>/leafnest.db. Throws SqlError for URLs that would leave the folder.
std::filesystem::path databasePath(const std::filesystem::path& dataFolder, const std::string& url);

}  // namespace tomelin::store
