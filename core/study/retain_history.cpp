/*
 * Turns a book's stored JSON list into records and back, and merges partial changes into it.
 * Loading and changing both pass each field through applyField, so stored data and new data meet
 * the same type checks. A save loads the whole list, changes it in memory and writes all of it
 * back, but only when the change was accepted.
 */
#include "core/study/retain_history.h"

#include <cmath>
#include <sstream>

#include "core/store/settings.h"

namespace tomelin::study {

namespace {

std::string historyKey(const std::string& bookId) { return "retain_history:" + bookId; }

bool isText(const Json& v, const char* field) { return v.contains(field) && v[field].is_string(); }

// Whole numbers print without decimals, so 2.0 gives "2". The 1e15 bound keeps the cast within
// int64_t. Others use the stream's six significant digits, so 66.66667 gives "66.6667".
std::string numberText(double n) {
  if (std::floor(n) == n && std::fabs(n) < 1e15) return std::to_string(static_cast<int64_t>(n));
  std::ostringstream out;
  out << n;
  return out.str();
}

// The passage is kept only where a revisit needs it to check an explanation again.
bool keepsPassage(const std::string& kind) { return kind == "explain" || kind == "teachback"; }

// A text, content or status value of the wrong type leaves the old value in place, whereas a wrong
// "scores" or "total" clears it. Unknown names are ignored.
void applyField(HistoryRecord& r, const std::string& name, const Json& v) {
  if (name == "label" && v.is_string()) r.label = v;
  else if (name == "kind" && v.is_string()) r.kind = v;
  else if (name == "content" && v.is_object()) r.content = v;
  else if (name == "passage" && v.is_string()) r.passage = v;
  else if (name == "status" && v.is_string() && (v == "skipped" || v == "seen" || v == "answered")) r.status = v;
  else if (name == "at" && v.is_string()) r.at = v;
  else if (name == "scores") {
    r.scores.clear();
    if (v.is_array())
      for (const auto& s : v)
        if (s.is_number() && std::isfinite(s.get<double>())) r.scores.push_back(s.get<double>());
  } else if (name == "total") {
    // A null total is how a caller removes it, and how historyRecordToJson writes a missing one.
    r.total = v.is_number() && std::isfinite(v.get<double>()) ? std::optional(v.get<double>()) : std::nullopt;
  }
}

}  // namespace

std::vector<HistoryRecord> parseHistory(const Json& value) {
  std::vector<HistoryRecord> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (!v.is_object() || !isText(v, "id") || !v.contains("content") || !v["content"].is_object() || !isText(v, "kind"))
      continue;
    HistoryRecord r;
    // Set here because applyField does not handle "id".
    r.id = v["id"];
    for (const auto& [name, field] : v.items()) applyField(r, name, field);
    out.push_back(std::move(r));
  }
  return out;
}

Json historyRecordToJson(const HistoryRecord& r) {
  return {{"id", r.id},         {"at", r.at},           {"label", r.label},   {"kind", r.kind},
          {"content", r.content}, {"passage", r.passage}, {"status", r.status}, {"scores", r.scores},
          {"total", r.total ? Json(*r.total) : Json()}};
}

Json historyToJson(const std::vector<HistoryRecord>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(historyRecordToJson(r));
  return out;
}

std::string historyStatusText(const HistoryRecord& r) {
  if (r.status == "skipped") return "Skipped";
  if (r.status == "seen") return "Viewed";
  if (r.scores.empty() || !r.total) return "Answered";
  // Out of 100 the total is left out: 60 prints as "60", but 2 with a total of 3 as "2 of 3".
  auto score = [&](double s) { return *r.total == 100 ? numberText(s) : numberText(s) + " of " + numberText(*r.total); };
  // Only the first and last try count, so 2, 3, 2 shows a single score.
  if (r.scores.size() > 1 && r.scores.back() != r.scores.front())
    return "Answered · " + score(r.scores.front()) + " → " + score(r.scores.back());
  return "Answered · " + score(r.scores.front());
}

bool applyHistoryState(std::vector<HistoryRecord>& records, const std::string& recordId, const Json& fields,
                       const std::string& now) {
  if (recordId.empty() || !fields.is_object()) return false;
  HistoryRecord* record = nullptr;
  for (auto& r : records)
    if (r.id == recordId) record = &r;
  if (!record) {
    if (!fields.contains("content") || !fields["content"].is_object() || !isText(fields, "kind")) return false;
    HistoryRecord fresh;
    fresh.id = recordId;
    fresh.at = now;
    records.push_back(std::move(fresh));
    // Taken after push_back, which may move the records.
    record = &records.back();
  }
  // Skipping "at" keeps the time of the first save.
  for (const auto& [name, value] : fields.items())
    if (name != "id" && name != "at") applyField(*record, name, value);
  // Waits for the loop to end, since the same change may set the kind.
  if (!keepsPassage(record->kind)) record->passage.clear();
  // With 151 records the oldest one goes. This must stay last, because erasing invalidates the
  // record pointer.
  if (records.size() > kHistoryLimit) records.erase(records.begin(), records.end() - kHistoryLimit);
  return true;
}

std::vector<HistoryRecord> loadHistory(store::StoreHandle& db, const std::string& bookId) {
  return parseHistory(store::getJsonSetting(db, historyKey(bookId)));
}

void saveHistoryState(store::StoreHandle& db, const std::string& bookId, const std::string& recordId, const Json& fields,
                      const std::string& now) {
  auto records = loadHistory(db, bookId);
  if (applyHistoryState(records, recordId, fields, now)) store::putSetting(db, historyKey(bookId), historyToJson(records).dump(), now);
}

}  // namespace tomelin::study
