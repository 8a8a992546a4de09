// The numbered schema migrations of the local database and the runner that applies each exactly once.
// Migrations are never edited after release: a schema change is a new migration with the next version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/database.h"

namespace tomelin::store {

struct Migration {
  int64_t version;
  std::string description;
  std::string kind;  // always "up"
  std::string sql;
};

// The eight migrations the program ships, in version order.
const std::vector<Migration>& leafnestMigrations();

// SHA-256 of a migration's SQL text, as lower-case hex.
std::string migrationChecksum(const std::string& sql);

// Brings the database forward. Throws SqlError naming the version on a partially applied migration, a
// recorded version missing from the list, or a migration whose text changed after it was applied.
void applyMigrations(Database& db, const std::vector<Migration>& migrations);

}  // namespace tomelin::store
