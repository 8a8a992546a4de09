/*
 * Holds the storage side of the reader commands: books, positions and settings go through the
 * store handle, page snapshots are JSON files under the data folder. Bad arguments raise
 * CommandError before anything is written, while missing or malformed stored data is read as null.
 * Saving and loading a snapshot share one path function and one shape check, so a change to either
 * affects both.
 */
#include "core/reader/reader_store.h"

#include <fstream>
#include <sstream>

#include "core/service/registry.h"
#include "core/store/queries.h"
#include "core/store/settings.h"

namespace tomelin::reader {

using service::CommandError;

// Book and position are looked up separately, so a removed book can give a null book beside a
// position that is still stored.
Json openBookInfo(store::StoreHandle& db, const std::string& bookId) {
  auto book = store::getBook(db, bookId);
  auto position = store::getPosition(db, bookId);
  Json saved = nullptr;
  if (position) saved = {{"cfi", (*position)["cfi"]}, {"page", (*position)["page"]}};
  return {{"book", book ? *book : Json(nullptr)}, {"position", saved}};
}

std::string markOpened(store::StoreHandle& db, const std::string& bookId, const std::string& now) {
  store::touchOpened(db, bookId, now);
  std::string key = "book_started:" + bookId;
  // $2 fills both value and updated_at. An existing row is left alone, so the date is read back
  // below instead of answering now.
  db.execute("INSERT INTO settings (key, value, updated_at) VALUES ($1, $2, $2) ON CONFLICT(key) DO NOTHING",
             {key, now});
  return store::getSetting(db, key).value_or("");
}

void storeBookLayout(store::StoreHandle& db, const std::string& bookId, int64_t totalPages,
                     const std::optional<std::string>& sectionChars, const std::string& now) {
  if (totalPages < 1) throw CommandError("A book has at least one page");
  // Both columns are set each time, so a call without counts clears older ones. An unknown id
  // matches no row and raises no error.
  db.execute("UPDATE books SET total_pages = $1, section_chars = $2, updated_at = $3 WHERE id = $4",
             {totalPages, sectionChars ? Json(*sectionChars) : Json(nullptr), now, bookId});
}

Json loadReaderSettings(store::StoreHandle& db) {
  Json value = store::getJsonSetting(db, kReaderSettingsKey);
  return value.is_object() ? value : Json(nullptr);
}

void saveReaderSettings(store::StoreHandle& db, const std::string& text, const std::string& now) {
  // With exceptions turned off, broken text gives a discarded value, which gets the same refusal
  // as a non-object.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) throw CommandError("Reading settings must be a JSON object");
  store::putSetting(db, kReaderSettingsKey, text, now);
}

std::filesystem::path snapshotPath(const std::filesystem::path& dataFolder, const std::string& bookId) {
  std::string safe = bookId;
  // Goes byte by byte, so a letter outside ASCII becomes one underscore for each of its UTF-8
  // bytes.
  for (char& c : safe) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return dataFolder / "page-snapshots" / (safe + ".json");
}

namespace {

// The contains checks must come before the lookups, since reading a missing key of a const Json is
// undefined. The page may be absent, null or a number.
bool validSnapshot(const Json& s) {
  if (!s.is_object() || !s.contains("kind")) return false;
  if (s.contains("page") && !s["page"].is_null() && !s["page"].is_number()) return false;
  if (s["kind"] == "text") return s.contains("text") && s["text"].is_string();
  if (s["kind"] == "picture") {
    return s.contains("picture") && s["picture"].is_string() &&
           s["picture"].get<std::string>().rfind("data:image/", 0) == 0;
  }
  return false;
}

}  // namespace

void savePageSnapshot(const std::filesystem::path& dataFolder, const std::string& bookId, const Json& snapshot) {
  if (bookId.empty()) throw CommandError("Missing argument: bookId");
  if (!validSnapshot(snapshot)) throw CommandError("A page snapshot is a text or a picture");
  // Copies only the known fields, so extras sent by the caller are not stored; an absent page is
  // stored as null.
  Json out = {{"kind", snapshot["kind"]}, {"page", snapshot.value("page", Json(nullptr))}};
  if (snapshot["kind"] == "text") out["text"] = snapshot["text"];
  else out["picture"] = snapshot["picture"];
  auto path = snapshotPath(dataFolder, bookId);
  std::filesystem::create_directories(path.parent_path());
  // Written beside and renamed, so the opening animation never reads half a file.
  auto temp = path;
  temp += ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.dump();
    if (!file) throw CommandError("Could not save the page for the opening animation");
  }
  // The block above has closed the file by now, so its buffered text is written out before the
  // rename replaces the older snapshot.
  std::filesystem::rename(temp, path);
}

Json loadPageSnapshot(const std::filesystem::path& dataFolder, const std::string& bookId) {
  std::ifstream file(snapshotPath(dataFolder, bookId), std::ios::binary);
  if (!file) return nullptr;
  std::stringstream text;
  text << file.rdbuf();
  Json value = Json::parse(text.str(), nullptr, false);
  return !value.is_discarded() && validSnapshot(value) ? value : Json(nullptr);
}

}  // namespace tomelin::reader
