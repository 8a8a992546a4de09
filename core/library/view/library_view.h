// The library page's view model: everything the page draws, built in one pass over the store so that the
// page needs a single call to appear: the library list with each book's progress, dates and cover address,
// the currently-reading books in their order, the ContinueCard, the finished books, the shelves, the daily
// goal pill and the search results. The rules themselves are in reading.h and the shelves' own files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/library/shelves/shelf_view.h"
#include "core/library/to_read.h"
#include "core/library/view/reading.h"
#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::library {

// Settings the page keeps.
inline constexpr const char* kReadingOrderSetting = "currently_reading_order";
inline constexpr const char* kReadingHiddenSetting = "currently_reading_hidden";
inline constexpr const char* kStartBackfilledSetting = "book_started_backfilled";
inline constexpr const char* kFirstNameSetting = "first_name";
std::string bookStartedKey(const std::string& bookId);  // "book_started:<id>"

struct LibraryViewOptions {
  bool seed = false;            // the first view of the page's life also creates the built-in shelves
  std::string locale;           // for ordering books on shelves and results ("" = the process default)
  std::string query;            // the search box's text; blank = no search
  std::string focusLock;        // the book the focus is locked on ("" = none)
  std::string chosenBookId;     // the book last chosen with "Continue reading" in this session
  std::map<std::string, std::string> chapters;  // book id → label of the chapter the reader is in
};

struct ContinueCard {
  bool upNext = false;         // the next book from the To Read list rather than one being read
  std::string bookId;
  std::string chapter;         // the current chapter's label, "" when unknown
  std::string pagesText;       // "Page 12 of 300 · ~3.5 h left", "300 pages · about ~10 h at your pace", or ""
  std::optional<Progress> progress;
  bool resume = false;         // "Resume" rather than "Start reading"
  bool focusLocked = false;    // the focus is locked on this book
  std::string focusText;       // "Focus locked on this book. Your other book waits below." or ""
};

struct GoalPill {
  int64_t pagesToday = 0;
  std::optional<int64_t> goal;
  bool met = false;
  int64_t streak = 0;
  std::string text;        // "No daily goal yet", "Goal met today" or "12 of 20 pages today"
  std::string streakText;  // "🔥 3-day streak", or "" without a streak
};

struct SearchResults {
  std::string query;
  std::vector<std::string> bookIds;  // in rank order
  std::string heading;               // "No books found", "1 book found", "7 books found"
};

// One book of the library list as the page draws it, with the facts its rules are worked out from.
struct ViewBook {
  std::string id, title, author, genre, format;
  std::optional<int64_t> totalPages;
  std::string finishedAt, lastOpenedAt, updatedAt;  // ISO times, "" when none
  int64_t fileAvailable = 1;                       // 0 when the file is only in the reader's account
  std::optional<int64_t> shelfPosition;
  int64_t pagesRead = 0;
  std::optional<double> currentPage;
  std::string startedAt;  // "" when unknown
  bool hasCover = false;
  // Worked out by the view.
  bool currentlyReading = false;
  std::optional<Progress> progress;
  std::string datesText;
};

struct LibraryView {
  bool needsGoal = false;            // no daily goal was ever set
  std::vector<ViewBook> books;       // the library list, newest added first
  std::vector<ShelfEntry> shelves;   // every live shelf in display order, with its books' ids
  std::vector<std::string> currentlyReading;  // in the order shown, the continue book among them
  bool readingOrderSet = false;      // the reader's own order rather than recently opened first
  std::optional<ContinueCard> continueCard;
  std::vector<std::string> alsoReading;  // the currently-reading books other than the continue book
  std::vector<std::string> finished;     // newest finished first
  ToReadList toRead;                     // the To Read list, tidied and saved
  double pace = 30;                      // pages an hour
  std::string greeting;
  GoalPill goal;
  std::optional<SearchResults> search;
  int64_t withoutCover = 0;              // books that have no cover
  std::string firstWithoutCover;         // the first of them in library order
};

// Seeds the built-in shelves when asked, makes shelves for the genres in use, fills in start dates from
// the reading history once, then reads the view.
LibraryView buildLibraryView(store::StoreHandle& db, const store::Clock& clock, const LibraryViewOptions& options);

store::Json libraryViewJson(LibraryView view);

// Stores each book's start from its earliest page or reading day, unless the reader has one; once.
void backfillStartDates(store::StoreHandle& db, const store::Clock& clock);

// Search results over the live books of the store, as the page and `tomelin-cli search` show them.
SearchResults searchLibrary(store::StoreHandle& db, const std::string& query, const std::string& locale);

}  // namespace tomelin::library
