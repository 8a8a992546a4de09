// The sync engine: one run pushes the local rows the cloud lacks, pulls what changed in the cloud since the
// last run, and merges them by each table's rule (last writer wins; a field-wise merge for books; a union
// keeping the earliest first reading for pages_read; per-device rows for the time counters). It also
// uploads the files of new books, removes the cloud files of removed ones, and fetches a book's file on
// demand. Every write is its own transaction and every step is driven by markers and cursors, so a run
// stopped at any point finishes on the next. Runs block on the network: call them off the core thread.
// The scheduling of runs and their status live in sync_manager.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/clock.h"
#include "core/store/store.h"
#include "core/sync/remote.h"

namespace tomelin::sync {

// The mirrored tables in push order, and pages_read, which is pushed after them.
extern const std::vector<std::string> kPushOrder;
// The tables in pull order, after settings (which is pulled first, before the statistics reset).
extern const std::vector<std::string> kPullOrder;

struct SyncDeps {
  store::StoreHandle& db;
  Remote& remote;
  const store::Clock& clock;
  std::filesystem::path dataFolder;
};

struct TableCounts {
  int64_t pushed = 0;   // rows sent
  int64_t pulled = 0;   // rows received
  int64_t applied = 0;  // received rows that changed a local row
  int64_t skipped = 0;  // received rows refused (logged with the reason)
};

struct SyncReport {
  std::map<std::string, TableCounts> tables;
  std::set<std::string> changed;          // tables whose local rows the run changed
  std::vector<std::string> skippedFiles;  // titles of books the cloud refused for good in this run
  int64_t pushed() const;
};

// One full run. Throws SyncError (network and auth failures end the run; so do server failures outside
// the steps that only log them) and store::SqlError.
SyncReport runSync(SyncDeps& deps);

// Makes one book's file available on this device, downloading it from the account when needed;
// `onProgress` hears the download's bytes as they arrive. Throws SyncError; the never-uploaded case is
// `permanent`.
void fetchBookFile(SyncDeps& deps, const std::string& bookId, const Remote::Progress& onProgress = {});

// The content type a book file is uploaded with.
std::string contentTypeFor(const std::string& format);

// The updated_at for a row changed at `now`: `now`, unless the row already holds that time or a later one
// (another device's clock may be ahead); then just after it, so the change is still sent and still wins.
std::string touchedTime(const std::string& now, const Json& current);

// A timestamp as ISO 8601 UTC with milliseconds, or none when empty or unparsable.
std::optional<std::string> normaliseTimestamp(const std::string& text, const store::TimeZone& zone);

}  // namespace tomelin::sync
