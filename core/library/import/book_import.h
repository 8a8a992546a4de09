// Adding book files to the library: the pipeline for one file, the batch, the folder walk, the summary
// notice, and removing a book. Reading facts and choosing a shelf come in as functions, so tests and the
// sorting pass can hand in their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/formats/book_facts.h"
#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::library {

// Supported extensions, in the order of the file picker's filter.
inline const std::vector<std::string> kBookExtensions = {"epub", "pdf", "mobi", "azw3", "azw", "fb2", "cbz", "txt"};

struct BookImportResult {
  std::string status;  // "added", "duplicate", "drm", "unsupported", "error"
  std::string fileName;
  std::optional<std::string> title;   // added: the stored title; duplicate: the title already in the library
  std::optional<std::string> bookId;  // added: the new id; duplicate: the id already in the library
  std::optional<std::string> message;  // error: the failure's text
};

struct ImportNotice {
  int64_t added = 0;
  std::vector<std::string> notes;      // each shown behind "⚠️ "
  std::optional<std::string> message;  // one bold line
};

struct ImportContext {
  store::StoreHandle& db;
  std::filesystem::path dataFolder;
  const store::Clock& clock;
  // Title, author, cover and facts of a file; throws CopyProtectedError or any other exception.
  std::function<ImportFacts(std::string_view bytes, std::string_view fileName)> readBookFacts;
  // The shelf (genre) name for a book's facts.
  std::function<std::string(const BookFacts& facts)> chooseShelf;
  // The whole file at a path; readBookFile when empty.
  std::function<std::string(const std::string& path)> readFile = nullptr;
};

// The last component of a path split on "\" and "/".
std::string baseName(std::string_view path);
// The lower-cased extension when it is a supported one.
std::optional<std::string> supportedExtension(std::string_view fileName);

// Never throws: every failure becomes a result. The copy goes to "books/<id>.<ext>" and its row is
// inserted in one transaction with a second duplicate check, so imports running at the same time in
// several processes add each content once.
BookImportResult importBookFile(ImportContext& ctx, const std::string& path);

// Removes the copies in "books" that an interrupted import left behind: unfinished ones, and finished
// ones without a row. Copies that an import (in any process) is adding right now are left alone.
void removeOrphanCopies(store::StoreHandle& db, const std::filesystem::path& dataFolder);

// One file after the other. progress(done, total, current) runs before each file with its base name and
// after it with none; shouldStop runs before each file, and a yes ends the batch early.
using ImportProgress = std::function<void(size_t done, size_t total, const std::optional<std::string>& current)>;
std::vector<BookImportResult> importBookFiles(ImportContext& ctx, const std::vector<std::string>& paths,
                                              const ImportProgress& progress, const std::function<bool()>& shouldStop);

// A directory listing; none when the path cannot be listed.
struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
  bool isFile = false;
};
using ListDirectory = std::function<std::optional<std::vector<DirectoryEntry>>(const std::string& path)>;
std::optional<std::vector<DirectoryEntry>> listDirectoryOnDisk(const std::string& path);

// Supported files kept; folders walked (to depth 8, natural name order, dot-entries skipped); other paths
// kept as they are; repeats removed.
std::vector<std::string> collectBookFiles(const std::vector<std::string>& paths, const ListDirectory& list);

ImportNotice summarizeImport(const std::vector<BookImportResult>& results);
// The note put first when a batch was stopped with `notAdded` files left.
std::string stoppedNote(size_t notAdded);
inline constexpr const char* kNothingFoundNote =
    "No book files were found there (EPUB, PDF, MOBI, AZW3, FB2, CBZ or TXT).";

// The stored copy of a book: stored_path resolved inside the data folder's "books" folder; none for a path
// that would lead anywhere else (rows can arrive from other devices).
std::optional<std::filesystem::path> storedFile(const std::filesystem::path& dataFolder, const std::string& storedPath);

// Soft-deletes the row, then deletes its stored file (a failure of that is ignored).
void removeBook(store::StoreHandle& db, const std::filesystem::path& dataFolder, const std::string& bookId,
                const std::string& now);

// Every non-deleted book, newest first, with pages_read_count, last_read_at, current_page, started_at and
// coverUrl (the cover's address, null without one); neither the cover picture nor the section counts.
store::Rows libraryList(store::StoreHandle& db);

}  // namespace tomelin::library
