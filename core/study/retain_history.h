// The history of a book's Daroru Vuv sessions, kept so the reader can open them again: one JSON list under
// `retain_history:<book id>`, oldest first, the last 150 records. This module holds the records, their
// status texts and their storage; the Past questions dialog lives in the user interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tomelin::study {

using Json = store::Json;

inline constexpr size_t kHistoryLimit = 150;

struct HistoryRecord {
  std::string id;
  std::string at;  // ISO time of the first save
  std::string label;
  std::string kind;
  Json content = Json::object();  // the validated activity
  std::string passage;            // kept only for explain and teachback
  std::string status = "skipped";  // skipped, seen or answered
  std::vector<double> scores;      // right counts (or scores) of each try, in order
  std::optional<double> total;     // item count, 100 for explanations
};

// Entries without a text id, an object content or a text kind are dropped.
std::vector<HistoryRecord> parseHistory(const Json& value);
Json historyRecordToJson(const HistoryRecord& record);
Json historyToJson(const std::vector<HistoryRecord>& records);

// "Skipped", "Viewed", "Answered", "Answered · 2 of 3", "Answered · 60 → 85"…
std::string historyStatusText(const HistoryRecord& record);

// Replaces the given fields of the record with that id; a new record is made only when the fields carry
// `content` and `kind`. Only the last 150 records are kept. Returns whether the list changed.
bool applyHistoryState(std::vector<HistoryRecord>& records, const std::string& recordId, const Json& fields,
                       const std::string& now);

std::vector<HistoryRecord> loadHistory(store::StoreHandle& db, const std::string& bookId);
// Read, change and write back in one go; callers run one save at a time.
void saveHistoryState(store::StoreHandle& db, const std::string& bookId, const std::string& recordId, const Json& fields,
                      const std::string& now);

}  // namespace tomelin::study
