// The To Read list: the reader's ordered queue of books to read next, stored whole as one JSON list in the
// setting `to_read`. Here: reading and writing entries, the same-book test, the list operations (each
// returns a new list; saving is separate), saving with the reading goals kept in step, the reading history
// the AI helpers and the estimates use, and the time-to-read estimate. The AI texts are in to_read_ai.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tomelin::library {

inline constexpr const char* kToReadSetting = "to_read";

struct ToReadEntry {
  std::string id;                      // random UUID
  std::optional<std::string> bookId;   // the linked library book
  std::string title;                   // trimmed, never empty
  std::string author;                  // trimmed, may be ""
  std::optional<std::string> coverUrl; // a cover picture found online
  std::optional<double> printPages;    // printed page count found online, positive
  std::vector<std::string> subjects;   // at most 8, found online
  std::string note;                    // the reader's goal for this book
  std::string reason;                  // the one-line reason "Help me choose" gave
  std::string addedAt;                 // ISO time the entry was made
};
using ToReadList = std::vector<ToReadEntry>;

// A missing or malformed value is an empty list; elements without a text id and a non-blank text title
// are dropped, and every other field of the wrong type falls back to its empty value.
ToReadList readToReadList(const store::Json& value);
store::Json toReadJson(const ToReadEntry& entry);
store::Json toReadJson(const ToReadList& list);

// A fresh entry (new id, the given time) with the trimmed title, author and note.
ToReadEntry newToReadEntry(const std::string& now, const std::string& title, const std::string& author = "",
                           const std::string& note = "");

// The same-book test's pieces: "The Power of Habit: Why…" → "power of habit"; "Duhigg, Charles" → "duhigg".
std::string normalisedTitle(const std::string& title);
std::string authorSurname(const std::string& author);
// Equal normalised titles, and equal surnames or either author empty.
bool isSameBook(const std::string& titleA, const std::string& authorA, const std::string& titleB,
                const std::string& authorB);

// Unchanged when the list already holds the entry's book (by its bookId, or by the same-book test).
ToReadList addToRead(const ToReadList& list, ToReadEntry entry);
ToReadList removeFromToRead(const ToReadList& list, const std::string& id);
ToReadList removeBookFromToRead(const ToReadList& list, const std::string& bookId);  // every entry linked to it
ToReadList moveToTop(const ToReadList& list, const std::string& id);
// The given ids first in that order (each once, only when present), then the others in their old order.
ToReadList reorderToRead(const ToReadList& list, const std::vector<std::string>& ids);

struct OrderItem {
  std::string id;
  std::string reason;
};
// Reorders by the items' ids and gives each listed entry its trimmed reason; the entries left out keep
// their order and reason after the ordered ones.
ToReadList applyOrder(const ToReadList& list, const std::vector<OrderItem>& order);

struct LibraryBook {
  std::string id, title, author;
};
// Each entry without a book gets the first library book, not linked to another entry, that is the same book.
ToReadList linkToLibrary(const ToReadList& list, const std::vector<LibraryBook>& books);
// Drops the entries whose book is being read or finished and unlinks those whose book is gone.
ToReadList tidyToRead(const ToReadList& list, const std::set<std::string>& readingOrFinished,
                      const std::set<std::string>& libraryIds);
// Links the entry to the book; unchanged when the id is not on the list.
ToReadList linkEntry(const ToReadList& list, const std::string& id, const std::string& bookId);
ToReadList setNote(const ToReadList& list, const std::string& id, const std::string& note);

ToReadList loadToRead(store::StoreHandle& db);

// Stores a book's reading goal taken from a changed To Read note.
using GoalFromNote = std::function<void(const std::string& bookId, const std::string& note)>;
// Writes the list; then every linked entry whose note is not blank and changed from `before` (a new entry
// counts as changed) passes its trimmed note on to `goalFromNote`. Failures of that second step are
// logged as "Could not update the reading goal" and keep the saved list.
void saveToRead(store::StoreHandle& db, const ToReadList& before, const ToReadList& after, const std::string& now,
                const GoalFromNote& goalFromNote);
// Each entry linked to the book takes the goal as its note; saves only when one changed. Returns whether
// it saved.
bool copyGoalToNotes(store::StoreHandle& db, const std::string& bookId, const std::string& goal, const std::string& now);

// What the AI helpers and the estimates know of the reader's reading.
struct HistoryBook {
  std::string title, author, genre;
  std::string finishedAt;  // the date part of finished_at; "" for books being read
};
struct ReadingHistory {
  double pace = 30;                    // pages an hour
  std::vector<HistoryBook> finished;   // most recent first
  std::vector<HistoryBook> reading;    // opened, not finished, most recently opened first
};
// Pace 30 and no books when the store cannot be read.
ReadingHistory readReadingHistory(store::StoreHandle& db);

// Pages: the linked book's page count, else the printed pages × 1.25; "~13 h" and the like, or none.
std::optional<std::string> toReadEstimate(const ToReadEntry& entry, std::optional<int64_t> linkedTotalPages, double pace);

}  // namespace tomelin::library
