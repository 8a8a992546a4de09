// What the reader keeps between openings of a book: the position, the measured page counts, the reading
// settings record, the start date, the last opening and the page snapshot for the opening animation.
// The page maths and the settings' meaning live in the user interface; this side only stores them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/store/store.h"

namespace tomelin::reader {

using Json = nlohmann::json;

inline constexpr const char* kReaderSettingsKey = "reader_settings";

// The book row and its saved position ({cfi, page}), each null when absent.
Json openBookInfo(store::StoreHandle& db, const std::string& bookId);

// Marks the book opened now and records its start date when none is stored (an emptied date counts as
// stored: the reader cleared it on purpose). Answers the start date now stored.
std::string markOpened(store::StoreHandle& db, const std::string& bookId, const std::string& now);

// Stores the page total with the section counts (empty for fixed-layout books: stored as NULL).
void storeBookLayout(store::StoreHandle& db, const std::string& bookId, int64_t totalPages,
                     const std::optional<std::string>& sectionChars, const std::string& now);

// The stored settings record, null when absent or not a JSON object.
Json loadReaderSettings(store::StoreHandle& db);
// Stores a settings record given as JSON text; anything but an object is refused.
void saveReaderSettings(store::StoreHandle& db, const std::string& text, const std::string& now);

// "page-snapshots/<book id>.json" with every character of the id other than letters, digits, "_" and
// "-" replaced by "_", so that an id can never leave the folder.
std::filesystem::path snapshotPath(const std::filesystem::path& dataFolder, const std::string& bookId);
// Writes {kind "text", text, page} or {kind "picture", picture (an image data URL), page}.
void savePageSnapshot(const std::filesystem::path& dataFolder, const std::string& bookId, const Json& snapshot);
// The snapshot, or null when missing, unreadable or of another shape.
Json loadPageSnapshot(const std::filesystem::path& dataFolder, const std::string& bookId);

}  // namespace tomelin::reader
