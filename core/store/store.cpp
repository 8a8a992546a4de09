/*
 * Ties writes to listeners: StoreHandle::execute runs a statement and signals when rows changed,
 * and Store hands out the one handle after loading the database and its indexes.
 */
#include "core/store/store.h"

#include <vector>

#include "core/store/read_indexes.h"

namespace tomelin::store {

LocalChangeSignal::Unsubscribe LocalChangeSignal::onLocalChange(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  // The returned function holds this, so it must not be called once the signal is gone.
  return [this, id] {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  };
}

void LocalChangeSignal::notifyLocalChange() {
  if (suppressed_ > 0) return;
  // Listeners are copied and called outside the lock, so one may subscribe or unsubscribe without
  // a deadlock.
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, l] : listeners_) listeners.push_back(l);
  }
  for (auto& l : listeners) l();
}

ExecuteResult StoreHandle::execute(const std::string& query, const Params& values) {
  ExecuteResult result = sql_.execute(db_, query, values);
  if (result.rowsAffected != 0) signal_.notifyLocalChange();
  return result;
}

StoreHandle& Store::getStore() {
  std::call_once(loaded_, [this] {
    // Caught inside call_once: an exception that escaped would leave the flag unset and the next
    // call would load again.
    try {
      std::string name = sql_.load(kDatabaseUrl);
      ensureReadIndexes(sql_, name);
      handle_ = std::make_unique<StoreHandle>(sql_, name, signal_);
      ready_ = true;
    } catch (const std::exception& e) {
      loadError_ = e.what();
    }
  });
  if (!handle_) throw SqlError(loadError_);
  return *handle_;
}

bool OutsideWriteWatch::changed(StoreHandle& db) {
  // SQLite changes this number, per connection, whenever a different connection commits.
  Rows rows = db.select("PRAGMA data_version");
  if (rows.empty()) return false;
  int64_t version = rows[0]["data_version"].get<int64_t>();
  // Versions 5, 5, 7 on three calls answer false, false, true.
  bool outside = seen_ && *seen_ != version;
  seen_ = version;
  return outside;
}

}  // namespace tomelin::store
