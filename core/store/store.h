// The shared store handle every part of the core writes through, and the local change signal it raises
// after each statement that changed rows. One handle per process, created on first use.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/store/sql_service.h"

namespace tomelin::store {

inline constexpr const char* kDatabaseUrl = "sqlite:leafnest.db";

class LocalChangeSignal {
 public:
  using Listener = std::function<void()>;
  using Unsubscribe = std::function<void()>;

  Unsubscribe onLocalChange(Listener listener);
  // Calls every listener, unless a quiet task is running anywhere in the process.
  void notifyLocalChange();

  // Runs the task with the signal suppressed; the counter is lowered again even when the task throws.
  template <typename Task>
  auto runQuietly(Task&& task) {
    struct Quiet {
      std::atomic<int>& counter;
      explicit Quiet(std::atomic<int>& c) : counter(c) { ++counter; }
      ~Quiet() { --counter; }
    } quiet(suppressed_);
    return task();
  }
  int suppressionCount() const { return suppressed_; }

 private:
  std::mutex mutex_;
  std::map<int, Listener> listeners_;
  int nextId_ = 0;
  std::atomic<int> suppressed_{0};
};

class StoreHandle {
 public:
  StoreHandle(SqlService& sql, std::string db, LocalChangeSignal& signal)
      : sql_(sql), db_(std::move(db)), signal_(signal) {}

  Rows select(const std::string& query, const Params& values = {}) { return sql_.select(db_, query, values); }
  // Rows read in place, one at a time, for reads of many rows (database.h).
  void selectEach(const std::string& query, const Params& values, const std::function<void(const RowView&)>& each) {
    sql_.selectEach(db_, query, values, each);
  }
  // Raises the local change signal when the statement changed at least one row.
  ExecuteResult execute(const std::string& query, const Params& values = {});

  // Runs work (statements through this handle) as one transaction that other processes cannot interleave.
  void transaction(const std::function<void()>& work) { sql_.transaction(db_, work); }

  LocalChangeSignal& signal() { return signal_; }

 private:
  SqlService& sql_;
  std::string db_;
  LocalChangeSignal& signal_;
};

// Owns the one handle of the process: the first getStore loads the database, concurrent first calls share
// that load, and a failed load stays failed (every later call throws the same text).
class Store {
 public:
  explicit Store(SqlService& sql) : sql_(sql) {}
  StoreHandle& getStore();
  LocalChangeSignal& signal() { return signal_; }
  // The handle when a getStore has loaded the database, else nothing (never starts a load).
  StoreHandle* loadedStore() { return ready_ ? handle_.get() : nullptr; }

 private:
  SqlService& sql_;
  LocalChangeSignal signal_;
  std::atomic<bool> ready_{false};
  std::once_flag loaded_;
  std::unique_ptr<StoreHandle> handle_;
  std::string loadError_;
};

// Notices commits that another connection made to the database: another process on the same data
// folder (the command-line tool importing beside the open program). The process's own writes go
// through its one connection and are never reported. Cheap enough to ask about once a second.
class OutsideWriteWatch {
 public:
  // True when another connection committed since the last call; the first call only takes a baseline.
  bool changed(StoreHandle& db);

 private:
  std::optional<int64_t> seen_;
};

}  // namespace tomelin::store
