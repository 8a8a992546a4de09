// Putting books on shelves: the shelf for one book's facts (import, title repair) and the library-wide
// re-sort. These read the shelves and the setting genre_lookup from the store and ask Open Library only
// when the local rules find nothing. Blocking when lookups are allowed: call from a worker thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "core/library/formats/book_facts.h"
#include "core/net/http_client.h"
#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::library {

inline constexpr const char* kGenreLookupSetting = "genre_lookup";
inline constexpr const char* kAutoSortVersionSetting = "auto_sort_version";
inline constexpr const char* kAutoSortVersion = "3";

struct ShelfChoice {
  std::string shelf;      // the shelf name to store in books.genre
  std::string genre;      // what the rules decided (a sub-genre when one was found)
  std::string baseGenre;  // the cascade's answer before the sub-genre
  std::string step;       // the cascade step that decided (see Classification)
};

// http == nullptr, or genre_lookup "0", keeps every request on the device.
ShelfChoice chooseShelf(store::StoreHandle& db, const BookFacts& facts, net::HttpClient* http);

// Reads the facts of a stored book file; throws when the file cannot be read.
using FactsReader = std::function<BookFacts(const std::filesystem::path& file)>;

struct SortOptions {
  std::filesystem::path dataFolder;  // stored_path is relative to it
  FactsReader readFacts;             // empty: books are classified from title and author alone
  net::HttpClient* http = nullptr;   // nullptr: no lookups
  std::function<void(int done, int total)> progress;
  const std::atomic<bool>* cancelled = nullptr;  // stops between books; books already moved stay moved
};

// Re-chooses the shelf of every live book not placed by hand and answers how many books moved.
int sortLibrary(store::StoreHandle& db, const store::Clock& clock, const SortOptions& options);

// "✅ Every book is already on the right shelf." or "✅ Sorted your library: <n> book(s) moved."
std::string sortResultMessage(int moved);

}  // namespace tomelin::library
