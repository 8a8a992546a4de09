/*
 * Keeps the local database tied to one account and carries out statistics resets. The binding and
 * the last applied reset are both rows of sync_state, so wiping the library forgets them together.
 * A reset made here clears everything and records its time as a setting and as applied; one made
 * elsewhere clears only older data, and only if its time is later than the one last applied.
 */
#include "core/sync/stats_reset.h"

#include "core/store/days.h"
#include "core/store/settings.h"
#include "core/sync/sync_engine.h"

namespace tomelin::sync {

namespace {

constexpr const char* kResetSetting = "stats_reset_at";

// Before the reset: an empty or missing time, or one that sorts earlier (times are ISO text in UTC).
std::string olderThan(const std::string& column) {
  // The column name is pasted into the SQL, so pass only fixed names; the time itself is bound as
  // $1, which the caller must supply.
  return "(" + column + " IS NULL OR " + column + " = '' OR " + column + " < $1)";
}

// Clears the finished marks (all of them, or those before `before`) as an edit made at `now`.
void clearFinished(store::StoreHandle& db, const std::string& before, const std::string& now) {
  std::string sql = "SELECT id, updated_at FROM books WHERE finished_at IS NOT NULL";
  store::Params params;
  // Without a cutoff the query has no $1, so the parameter list stays empty too.
  if (!before.empty()) {
    sql += " AND " + olderThan("finished_at");
    params.push_back(before);
  }
  // Books are updated one by one because each new updated_at is worked out from that book's own
  // previous value.
  for (const auto& row : db.select(sql, params))
    db.execute("UPDATE books SET finished_at = NULL, updated_at = $2 WHERE id = $1",
               {row["id"], touchedTime(now, row["updated_at"])});
}

}  // namespace

const char* bindingName(Binding binding) {
  switch (binding) {
    case Binding::fresh: return "new";
    case Binding::same: return "same";
    case Binding::different: return "different";
  }
  return "new";
}

std::optional<std::string> syncState(store::StoreHandle& db, const std::string& key) {
  auto rows = db.select("SELECT value FROM sync_state WHERE key = $1", {key});
  // A stored value that is not text is treated like a missing key.
  if (rows.empty() || !rows[0]["value"].is_string()) return std::nullopt;
  return rows[0]["value"].get<std::string>();
}

void setSyncState(store::StoreHandle& db, const std::string& key, const std::string& value) {
  db.execute("INSERT INTO sync_state (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {key, value});
}

// A library with no recorded user counts as fresh, which is also the state after wipeLocalLibrary.
Binding checkBinding(store::StoreHandle& db, const std::string& userId) {
  auto bound = syncState(db, "user_id");
  if (!bound) return Binding::fresh;
  return *bound == userId ? Binding::same : Binding::different;
}

void bind(store::StoreHandle& db, const std::string& userId) { setSyncState(db, "user_id", userId); }

std::vector<std::string> wipeLocalLibrary(store::StoreHandle& db) {
  std::vector<std::string> paths;
  for (const auto& row : db.select("SELECT stored_path FROM books"))
    if (row["stored_path"].is_string()) paths.push_back(row["stored_path"].get<std::string>());
  for (const char* table : {"books", "reading_positions", "pages_read", "reading_time", "page_time", "goal_log",
                            "shelves", "highlights", "focus_time", "sync_state"})
    db.execute(std::string("DELETE FROM ") + table);
  // This also removes stats_reset_at, so the wiped library keeps no reset time from the previous
  // account.
  db.execute("DELETE FROM settings WHERE key <> 'device_id'");
  return paths;
}

std::optional<std::string> statsResetAt(store::StoreHandle& db, const store::TimeZone& zone) {
  return store::toIsoOrNull(store::getSetting(db, kResetSetting), zone);
}

// All steps share one transaction, so the statistics cannot be cleared without the reset time
// being recorded.
void resetStatistics(store::StoreHandle& db, const std::string& now) {
  db.transaction([&] {
    for (const char* table : {"pages_read", "reading_time", "page_time", "focus_time"})
      db.execute(std::string("DELETE FROM ") + table);
    clearFinished(db, "", now);
    store::putSetting(db, kResetSetting, now, now);
    // Marks this reset as already applied, so applyResetOnce returns false when it is given the
    // same time.
    setSyncState(db, "stats_reset_applied", now);
  });
}

bool applyResetOnce(store::StoreHandle& db, const std::string& resetAt, const std::string& now) {
  auto applied = syncState(db, "stats_reset_applied");
  // The times are compared as text, so both need the same ISO format. An equal or earlier reset is
  // skipped: with 2 March applied, one from 1 March does nothing.
  if (applied && *applied >= resetAt) return false;
  db.transaction([&] {
    // Pages are judged by when they were read, the other tables by their last update. The
    // comparison is strict, so a row stamped exactly at the reset stays.
    db.execute("DELETE FROM pages_read WHERE " + olderThan("read_at"), {resetAt});
    for (const char* table : {"reading_time", "focus_time", "page_time"})
      db.execute(std::string("DELETE FROM ") + table + " WHERE " + olderThan("updated_at"), {resetAt});
    // resetAt chooses which marks go, while now dates the edit.
    clearFinished(db, resetAt, now);
    // Written last: a reset that failed half-way is applied again by the next run.
    setSyncState(db, "stats_reset_applied", resetAt);
  });
  return true;
}

}  // namespace tomelin::sync
