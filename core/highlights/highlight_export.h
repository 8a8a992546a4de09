// A book's highlights and notes written out for the reader to keep elsewhere: Markdown for reading and
// JSON for other programs, with the chapter each highlight lies in. The chapter list comes from the
// reader page, which is the side that can read a book's table of contents; it is kept per book in the
// application data folder.
#pragma once

#include <filesystem>
#include <string>

#include "core/store/store.h"

namespace tomelin::highlights {

using Json = nlohmann::json;

enum class ExportFormat { Markdown, Json };

// Keeps the book's chapters as shown by the reader: a list of {label, startPage}.
void saveChapterPages(const std::filesystem::path& dataFolder, const std::string& bookId, const Json& chapters);
// The kept list sorted by start page, or an empty list.
Json loadChapterPages(const std::filesystem::path& dataFolder, const std::string& bookId);

// The export of one book: title, author, then each highlight in reading order with its chapter, page and
// colour, then the book's notes. Throws a CommandError when the book is not in the library.
std::string exportHighlights(store::StoreHandle& db, const std::filesystem::path& dataFolder,
                             const std::string& bookId, ExportFormat format);
// The JSON export as a value (what the text form of exportHighlights holds).
Json exportHighlightsJson(store::StoreHandle& db, const std::filesystem::path& dataFolder, const std::string& bookId);

}  // namespace tomelin::highlights
