// The library page's reading rules, free of the store: which books count as currently reading and in what
// order, the reading pace and time estimates, a book's progress, the reading-dates texts, the greeting,
// and the search's normalising and ranking. library_view.h runs them over the store's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::library {

// A book counts as currently reading once opened, not finished, with at least this many pages read.
inline constexpr int64_t kCurrentlyReadingPages = 5;

// What decides whether a book is currently reading; times are ISO text, empty when unknown.
struct ReadingFacts {
  std::string lastOpenedAt;
  std::string finishedAt;
  int64_t pagesRead = 0;
  std::string lastReadAt;
  std::string hiddenAt;  // when the reader removed it from Currently Reading
};

// Opened, not finished, five pages read, and, when removed from Currently Reading, a page read since.
bool isCurrentlyReading(const ReadingFacts& facts, const store::TimeZone& zone);

// The currently-reading ids, given newest opened first, in the order shown: with a stored order the most
// recently opened stays first, then the books missing from the order (by recency), then the order's books.
std::vector<std::string> orderCurrentlyReading(const std::vector<std::string>& byRecency,
                                               const std::vector<std::string>& storedOrder);

// Pages an hour from every page row and every second read: 30 with too little reading, else 5…200.
double readingPace(int64_t pagesRead, int64_t secondsRead);

// "~10 min", "~2.5 h", "~12 h" for a number of hours.
std::string estimateText(double hours);

struct Progress {
  int64_t page = 0, total = 0, percent = 0;
};
// Nothing unless both the current page and the page count are at least 1.
std::optional<Progress> bookProgress(std::optional<double> currentPage, std::optional<int64_t> totalPages);

// "Mar 4 → Mar 9 · 6 days", "Finished Mar 9, 2025", "Started Mar 4, 2025", or "" when neither is known.
std::string datesText(std::optional<int64_t> startedMs, std::optional<int64_t> finishedMs, const store::TimeZone& zone);
// "Tue, Mar 4, 2025": the finished date in the reading-dates dialog.
std::string longDateText(int64_t utcMs, const store::TimeZone& zone);
// "Started today", "Started yesterday", "Started 3 days ago"; "" when the start lies ahead.
std::string startedAgoText(int64_t startedMs, int64_t nowMs, const store::TimeZone& zone);

// "Good morning" and the like by the local hour, with ", <first name>" when one is given.
std::string greetingText(int localHour, const std::string& firstName);

// Lower-cased, accents and apostrophes dropped, every other run of characters outside a–z and 0–9 one
// space, trimmed: "O’Brien's Café!" → "obriens cafe".
std::string normaliseSearchText(const std::string& text);

// The books (rows with `title`, `author` and `genre`) matching a query, as indexes into `books` in rank
// order, then by title in the given ICU locale. A query that normalises to nothing matches nothing.
std::vector<size_t> searchBooks(const store::Rows& books, const std::string& query, const std::string& locale = "");
// What the search reads of a book; views into the caller's own records.
struct SearchBook {
  std::string_view title, author, genre;
};
std::vector<size_t> searchBooks(const std::vector<SearchBook>& books, const std::string& query,
                                const std::string& locale = "");

}  // namespace tomelin::library
