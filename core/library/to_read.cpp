/*
 * Keeps the reader's queue as a plain value: loadToRead parses the stored setting, the list
 * functions return changed copies, and saveToRead writes the result and passes changed notes on as
 * reading goals. A caller must hold on to the list from before its change, since saveToRead
 * compares the two. Adding and linking share one same-book test built on normalised titles and
 * surnames. The history and the estimate stand apart from the list and supply reading pace and
 * time.
 */
#include "core/library/to_read.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

#include "core/library/genres/open_library.h"
#include "core/library/genres/pattern.h"
#include "core/library/view/reading.h"
#include "core/store/ids.h"
#include "core/store/settings.h"

namespace tomelin::library {
namespace {

using store::Json;

// Applied only when reading the setting; toReadJson writes as many subjects as the entry holds.
constexpr size_t kMaxSubjects = 8;

// A missing field, a null and a value of another type all give the fallback. The history query
// relies on this to read an SQL NULL as "".
std::string textOr(const Json& entry, const char* field, std::string fallback = "") {
  auto it = entry.find(field);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Unlike textOr, this keeps "not there" apart from an empty string.
std::optional<std::string> optionalText(const Json& entry, const char* field) {
  auto it = entry.find(field);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json orNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

bool blank(const std::string& text) { return trimSpace(text).empty(); }

// The pointer leads into the given list and is good only while that list lives and is not changed.
const ToReadEntry* findEntry(const ToReadList& list, const std::string& id) {
  for (const auto& e : list)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

ToReadList readToReadList(const Json& value) {
  ToReadList list;
  if (!value.is_array()) return list;
  for (const auto& item : value) {
    if (!item.is_object()) continue;
    auto id = optionalText(item, "id");
    auto title = optionalText(item, "title");
    // A malformed element is skipped by itself, so one bad entry does not cost the reader the rest
    // of the list.
    if (!id || !title || blank(*title)) continue;
    ToReadEntry e;
    e.id = *id;
    e.bookId = optionalText(item, "bookId");
    e.title = trimSpace(*title);
    e.author = trimSpace(textOr(item, "author"));
    e.coverUrl = optionalText(item, "coverUrl");
    if (auto pages = item.find("printPages"); pages != item.end() && pages->is_number()) {
      double n = pages->get<double>();
      // Zero and negative counts leave printPages empty, so toReadEstimate gives no estimate from
      // them.
      if (std::isfinite(n) && n > 0) e.printPages = n;
    }
    if (auto subjects = item.find("subjects"); subjects != item.end() && subjects->is_array()) {
      for (const auto& s : *subjects) {
        // Counts the subjects kept, not the elements seen, so values that are not text do not use
        // up places.
        if (e.subjects.size() == kMaxSubjects) break;
        if (s.is_string()) e.subjects.push_back(s.get<std::string>());
      }
    }
    // Stored notes are taken as they are, not trimmed like title and author; saveToRead trims them
    // when passing them on.
    e.note = textOr(item, "note");
    e.reason = textOr(item, "reason");
    e.addedAt = textOr(item, "addedAt");
    list.push_back(std::move(e));
  }
  return list;
}

Json toReadJson(const ToReadEntry& e) {
  Json pages;
  if (e.printPages) {
    double n = *e.printPages;
    // A whole count is written as an integer, so 320.0 becomes 320. Below 9e15 a double holds
    // whole numbers exactly and the cast cannot overflow. An entry without a count leaves pages as
    // JSON null.
    pages = n == std::floor(n) && n < 9e15 ? Json(static_cast<int64_t>(n)) : Json(n);
  }
  return {{"id", e.id},         {"bookId", orNull(e.bookId)}, {"title", e.title},       {"author", e.author},
          {"coverUrl", orNull(e.coverUrl)}, {"printPages", pages}, {"subjects", e.subjects}, {"note", e.note},
          {"reason", e.reason}, {"addedAt", e.addedAt}};
}

Json toReadJson(const ToReadList& list) {
  // Starting from an array makes an empty list "[]" and not null.
  Json out = Json::array();
  for (const auto& e : list) out.push_back(toReadJson(e));
  return out;
}

// The title must not be blank: nothing here checks it, and readToReadList would drop such an entry
// at the next load.
ToReadEntry newToReadEntry(const std::string& now, const std::string& title, const std::string& author,
                           const std::string& note) {
  ToReadEntry e;
  e.id = store::randomUuid();
  e.title = trimSpace(title);
  e.author = trimSpace(author);
  e.note = trimSpace(note);
  e.addedAt = now;
  return e;
}

// Reduces a title to lower-case letters and digits with single spaces. If searchTitle yields "The
// Café-Book!", the accent goes first, then the case, then the leading "the ", and the hyphen
// becomes a space: "cafe book". Both sides of a comparison must go through here.
std::string normalisedTitle(const std::string& title) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(searchTitle(title));
  // If the normaliser cannot be had, the text goes on undecomposed and accented letters keep their
  // accents.
  if (U_SUCCESS(status)) text = nfd->normalize(text, status);
  // Accents come apart from their letters in the decomposition and are dropped.
  icu::UnicodeString bare;
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    // Steps by whole code points, one or two UTF-16 units, so a surrogate pair is not split.
    i += U16_LENGTH(c);
    if (!(U_GET_GC_MASK(c) & U_GC_M_MASK)) bare.append(c);
  }
  std::string lower;
  bare.toUTF8String(lower);
  lower = lowerCase(lower);
  // The space in each entry protects words such as "Another". Only one article is removed: "the a
  // team" becomes "a team".
  for (const char* article : {"the ", "a ", "an "}) {
    if (lower.rfind(article, 0) == 0) {
      lower.erase(0, std::char_traits<char>::length(article));
      break;
    }
  }
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(lower);
  icu::UnicodeString out;
  bool gap = false;
  for (int32_t i = 0; i < folded.length();) {
    UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    if (u_isalpha(c) || u_isdigit(c)) {
      // The pending gap is written only before a further letter or digit, so runs collapse to one
      // space and none stands at the start or end.
      if (gap && !out.isEmpty()) out.append(static_cast<UChar>(' '));
      gap = false;
      out.append(c);
    } else {
      gap = true;
    }
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

// Takes the last word of the normalised name, so "charles duhigg" gives "duhigg"; a single word is
// returned whole.
std::string authorSurname(const std::string& author) {
  std::string name = normalisedTitle(firstAuthor(author));
  size_t space = name.rfind(' ');
  return space == std::string::npos ? name : name.substr(space + 1);
}

bool isSameBook(const std::string& titleA, const std::string& authorA, const std::string& titleB,
                const std::string& authorB) {
  if (normalisedTitle(titleA) != normalisedTitle(titleB)) return false;
  std::string a = authorSurname(authorA), b = authorSurname(authorB);
  // The match does not carry over: a title without an author matches two books whose surnames
  // differ from each other.
  return a.empty() || b.empty() || a == b;
}

ToReadList addToRead(const ToReadList& list, ToReadEntry entry) {
  for (const auto& e : list) {
    // The first check is needed because two empty optionals compare equal; without it, any two
    // unlinked entries would count as the same book.
    if (entry.bookId && e.bookId == entry.bookId) return list;
    if (isSameBook(e.title, e.author, entry.title, entry.author)) return list;
  }
  ToReadList out = list;
  out.push_back(std::move(entry));
  return out;
}

ToReadList removeFromToRead(const ToReadList& list, const std::string& id) {
  ToReadList out;
  for (const auto& e : list)
    if (e.id != id) out.push_back(e);
  return out;
}

ToReadList removeBookFromToRead(const ToReadList& list, const std::string& bookId) {
  ToReadList out;
  // An empty bookId is unequal to any text, so unlinked entries stay.
  for (const auto& e : list)
    if (e.bookId != bookId) out.push_back(e);
  return out;
}

// An unknown id leaves the order as it was, because reorderToRead skips it.
ToReadList moveToTop(const ToReadList& list, const std::string& id) { return reorderToRead(list, {id}); }

// With the list a, b, c and the ids c, x, c, a the result is c, a, b: x is unknown, the second c
// is already placed, and b follows as the remainder. No entry on the list is lost.
ToReadList reorderToRead(const ToReadList& list, const std::vector<std::string>& ids) {
  ToReadList out;
  std::set<std::string> placed;
  for (const auto& id : ids) {
    const ToReadEntry* e = findEntry(list, id);
    if (e && placed.insert(id).second) out.push_back(*e);
  }
  for (const auto& e : list)
    if (!placed.count(e.id)) out.push_back(e);
  return out;
}

ToReadList applyOrder(const ToReadList& list, const std::vector<OrderItem>& order) {
  std::vector<std::string> ids;
  std::map<std::string, std::string> reasons;
  for (const auto& item : order) {
    std::string id = trimSpace(item.id);
    ids.push_back(id);
    reasons.emplace(id, trimSpace(item.reason));  // the first reason given for an id
  }
  ToReadList out = reorderToRead(list, ids);
  for (auto& e : out) {
    auto it = reasons.find(e.id);
    // A listed entry takes its new reason even when that is blank, which clears the old one.
    if (it != reasons.end()) e.reason = it->second;
  }
  return out;
}

ToReadList linkToLibrary(const ToReadList& list, const std::vector<LibraryBook>& books) {
  std::set<std::string> linked;
  // Existing links are gathered before any matching, so an early entry cannot take a book that a
  // later one already holds.
  for (const auto& e : list)
    if (e.bookId) linked.insert(*e.bookId);
  ToReadList out = list;
  for (auto& e : out) {
    if (e.bookId) continue;
    for (const auto& b : books) {
      if (linked.count(b.id) || !isSameBook(e.title, e.author, b.title, b.author)) continue;
      e.bookId = b.id;
      // Recorded at once, so a second entry for the same title gets another copy or stays
      // unlinked.
      linked.insert(b.id);
      break;
    }
  }
  return out;
}

ToReadList tidyToRead(const ToReadList& list, const std::set<std::string>& readingOrFinished,
                      const std::set<std::string>& libraryIds) {
  ToReadList out;
  for (const auto& e : list) {
    // Comes before the library check, so an entry whose book is finished is dropped even when that
    // book has left the library.
    if (e.bookId && readingOrFinished.count(*e.bookId)) continue;
    ToReadEntry kept = e;
    // Only the link goes; the entry stays on the list with its note and reason.
    if (kept.bookId && !libraryIds.count(*kept.bookId)) kept.bookId.reset();
    out.push_back(std::move(kept));
  }
  return out;
}

ToReadList linkEntry(const ToReadList& list, const std::string& id, const std::string& bookId) {
  ToReadList out = list;
  for (auto& e : out)
    if (e.id == id) e.bookId = bookId;
  return out;
}

ToReadList setNote(const ToReadList& list, const std::string& id, const std::string& note) {
  ToReadList out = list;
  // Clearing a note leaves the reading goal alone, since saveToRead passes no blank notes on.
  for (auto& e : out)
    if (e.id == id) e.note = trimSpace(note);
  return out;
}

ToReadList loadToRead(store::StoreHandle& db) { return readToReadList(store::getJsonSetting(db, kToReadSetting)); }

void saveToRead(store::StoreHandle& db, const ToReadList& before, const ToReadList& after, const std::string& now,
                const GoalFromNote& goalFromNote) {
  // Written before the goals, so a failing goal cannot lose the list. A failure of this write
  // itself is not caught and reaches the caller.
  store::putSetting(db, kToReadSetting, toReadJson(after).dump(), now);
  for (const auto& e : after) {
    if (!e.bookId || blank(e.note)) continue;
    const ToReadEntry* old = findEntry(before, e.id);
    // Compares notes only, so linking a book to an entry with an unchanged note passes nothing on.
    if (old && old->note == e.note) continue;
    // Caught for each entry, so one failing goal does not stop the ones after it.
    try {
      goalFromNote(*e.bookId, trimSpace(e.note));
    } catch (const std::exception& error) {
      std::cerr << "Could not update the reading goal: " << error.what() << "\n";
    }
  }
}

// The way back, from a goal to the notes. It writes the setting directly and not through
// saveToRead, so the goal is not handed to goalFromNote again.
bool copyGoalToNotes(store::StoreHandle& db, const std::string& bookId, const std::string& goal, const std::string& now) {
  ToReadList list = loadToRead(db);
  bool changed = false;
  for (auto& e : list) {
    if (e.bookId != bookId || e.note == goal) continue;
    e.note = goal;
    changed = true;
  }
  if (changed) store::putSetting(db, kToReadSetting, toReadJson(list).dump(), now);
  return changed;
}

ReadingHistory readReadingHistory(store::StoreHandle& db) {
  ReadingHistory history;
  try {
    auto pages = db.select("SELECT COUNT(*) AS n FROM pages_read");
    auto seconds = db.select("SELECT SUM(seconds) AS s FROM reading_time");
    // SUM over no rows is NULL, which counts as 0 here, so a reader without recorded time still
    // gets a pace from readingPace.
    auto whole = [](const store::Rows& rows, const char* field) -> int64_t {
      if (rows.empty() || !rows[0].contains(field) || !rows[0][field].is_number()) return 0;
      return static_cast<int64_t>(rows[0][field].get<double>());
    };
    double pace = readingPace(whole(pages, "n"), whole(seconds, "s"));
    // Carries the full time for sorting, since a finished book keeps only the date and one being
    // read keeps none.
    struct Dated {
      std::string at;
      HistoryBook book;
    };
    std::vector<Dated> finished, reading;
    for (const auto& row : db.select("SELECT title, author, genre, finished_at, last_opened_at FROM books WHERE deleted_at IS NULL")) {
      HistoryBook book{textOr(row, "title"), textOr(row, "author"), textOr(row, "genre"), ""};
      std::string finishedAt = textOr(row, "finished_at");
      std::string openedAt = textOr(row, "last_opened_at");
      // A finished book goes here even when it was opened later. One neither finished nor opened
      // is in neither list.
      if (!finishedAt.empty()) {
        // The first ten characters of an ISO time are its date: "2026-03-01T10:00:00.000Z" gives
        // "2026-03-01".
        book.finishedAt = finishedAt.substr(0, 10);
        finished.push_back({finishedAt, std::move(book)});
      } else if (!openedAt.empty()) {
        reading.push_back({openedAt, std::move(book)});
      }
    }
    // ISO times of one fixed form sort correctly as text, and the stable sort leaves equal times
    // in query order.
    auto newestFirst = [](const Dated& a, const Dated& b) { return a.at > b.at; };
    std::stable_sort(finished.begin(), finished.end(), newestFirst);
    std::stable_sort(reading.begin(), reading.end(), newestFirst);
    history.pace = pace;
    for (auto& d : finished) history.finished.push_back(std::move(d.book));
    for (auto& d : reading) history.reading.push_back(std::move(d.book));
  } catch (const std::exception& e) {
    std::cerr << "Could not read the reading history: " << e.what() << "\n";
    // Returns a fresh value, so a failure part way through gives the defaults and not half a
    // history.
    return ReadingHistory{};
  }
  return history;
}

std::optional<std::string> toReadEstimate(const ToReadEntry& entry, std::optional<int64_t> linkedTotalPages, double pace) {
  std::optional<double> pages;
  // A linked book without a usable page count falls through to the printed pages.
  if (entry.bookId && linkedTotalPages && *linkedTotalPages > 0) {
    pages = static_cast<double>(*linkedTotalPages);
  } else if (entry.printPages) {
    // 320 printed pages count as 400; at a pace of 40 pages an hour, estimateText receives 10
    // hours.
    pages = *entry.printPages * 1.25;
  }
  // Written as a negated comparison so that a NaN pace is refused along with zero and negative
  // ones.
  if (!pages || !(pace > 0)) return std::nullopt;
  return estimateText(*pages / pace);
}

}  // namespace tomelin::library
