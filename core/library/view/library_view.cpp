/*
 * Builds the library page's whole answer from the store and turns it into JSON. buildLibraryView
 * first adds missing shelves and start dates, so that the reads after it see them. readBooks then
 * fills one list of books and an index from id to place, and the later steps work on these two.
 * The order counts: the To Read list needs to know which books are being read or finished, and the
 * card at the top falls back on that list. Building a view can therefore also write to the store.
 * libraryViewJson comes last and uses the view up.
 */
#include "core/library/view/library_view.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/library/genres/pattern.h"
#include "core/library/import/book_import.h"
#include "core/library/shelves/shelves.h"
#include "core/library/to_read.h"
#include "core/library/view/covers.h"
#include "core/progress/stats.h"
#include "core/store/days.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/study/mastery.h"

namespace tomelin::library {
namespace {

using store::Json;
using BookIndex = std::unordered_map<std::string_view, size_t>;  // book id → its place in the list

// A missing field, a null and a value of another type all read as an empty text, so callers have a
// single case to test for.
std::string text(const Json& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<int64_t> integer(const Json& row, const char* field) {
  auto it = row.find(field);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  // A number with a fraction is cut towards zero, so 12.9 gives 12.
  return it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
}

std::optional<int64_t> instant(const std::string& iso, const store::TimeZone& zone) {
  if (iso.empty()) return std::nullopt;
  return store::parseIso(iso, zone);
}

// `currently_reading_order`: a JSON list of ids; anything else is no order.
std::vector<std::string> storedOrder(store::StoreHandle& db) {
  std::vector<std::string> ids;
  Json order = store::getJsonSetting(db, kReadingOrderSetting);
  if (!order.is_array()) return ids;
  // An element that is not a text is skipped, and the others keep their order.
  for (const auto& id : order) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

// `currently_reading_hidden`: book id → when it was removed; anything else hides nothing.
std::map<std::string, std::string> hiddenBooks(store::StoreHandle& db) {
  std::map<std::string, std::string> hidden;
  Json value = store::getJsonSetting(db, kReadingHiddenSetting);
  if (!value.is_object()) return hidden;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.value().is_string()) hidden[it.key()] = it.value().get<std::string>();
  }
  return hidden;
}

// The To Read list tidied for this view: entries linked to the library's books of the same title and
// author, those being read or finished dropped, those of removed books unlinked, and each linked book's
// reading goal as its note. Saved when anything changed.
ToReadList tidiedToRead(store::StoreHandle& db, const std::vector<ViewBook>& books, const BookIndex& byId,
                        const std::set<std::string>& readingOrFinished, const std::string& now) {
  Json stored = store::getJsonSetting(db, kToReadSetting);
  ToReadList before = readToReadList(stored);
  // Returns before any write, so a setting without a single usable entry stays as it is stored.
  if (before.empty()) return before;
  ToReadList linked = before;
  // The books are copied for matching only when some entry still lacks a link. A fully linked list
  // costs nothing here, however large the library.
  if (std::any_of(before.begin(), before.end(), [](const ToReadEntry& e) { return !e.bookId; })) {
    std::vector<LibraryBook> library;
    library.reserve(books.size());
    for (const auto& b : books) library.push_back({b.id, b.title, b.author});
    linked = linkToLibrary(before, library);
  }
  // Only the linked books' ids matter to the tidying: an entry keeps its book while the book is live.
  std::set<std::string> libraryIds;
  for (const auto& e : linked)
    if (e.bookId && byId.count(*e.bookId)) libraryIds.insert(*e.bookId);
  ToReadList list = tidyToRead(linked, readingOrFinished, libraryIds);
  for (auto& e : list) {
    if (!e.bookId) continue;
    // Read after the tidying, so dropped entries cost no lookup. A blank goal leaves the reader's
    // own note in place, while any other goal replaces it.
    std::string goal = text(study::loadMasteryState(db, *e.bookId), "goal");
    if (!trimSpace(goal).empty() && goal != e.note) e.note = goal;
  }
  Json tidied = toReadJson(list);
  // Compared with the list as it was read, not with the stored text, so a difference in spacing or
  // a skipped malformed element does not cause a write by itself. Without the comparison every
  // view would write the setting.
  if (tidied != toReadJson(before)) store::putSetting(db, kToReadSetting, tidied.dump(), now);
  return list;
}

GoalPill goalPill(store::StoreHandle& db, const std::string& today) {
  GoalPill pill;
  auto pagesPerDay = store::pagesPerDay(db);
  auto goals = store::goalLog(db);
  auto it = pagesPerDay.find(today);
  pill.pagesToday = it == pagesPerDay.end() ? 0 : it->second;
  pill.goal = progress::goalForDay(goals, today);
  // The first test protects the dereference: without a goal the day is never met. Reaching the
  // goal exactly is enough, so 20 pages of 20 count.
  pill.met = pill.goal && pill.pagesToday >= *pill.goal;
  pill.streak = progress::computeStreak(goals, pagesPerDay, today).current;
  if (!pill.goal) {
    pill.text = "No daily goal yet";
  } else if (pill.met) {
    pill.text = "Goal met today";
  } else {
    pill.text = std::to_string(pill.pagesToday) + " of " + std::to_string(*pill.goal) + " pages today";
  }
  // The streak has a text of its own, so it can be shown even while today's goal is still open.
  if (pill.streak > 0) pill.streakText = "🔥 " + std::to_string(pill.streak) + "-day streak";
  return pill;
}

Json progressJson(const std::optional<Progress>& p) {
  if (!p) return nullptr;
  return {{"page", p->page}, {"total", p->total}, {"percent", p->percent}};
}

std::string pagesLeftText(const Progress& p, double pace) {
  std::string line = "Page " + std::to_string(p.page) + " of " + std::to_string(p.total);
  // Returning here keeps the subtraction below above zero, even when the stored page lies beyond
  // the end. On page 40 of 100 at 30 pages an hour, 60 / 30 = 2 hours go to estimateText.
  if (p.page >= p.total) return line + " · Last page";
  return line + " · " + estimateText(static_cast<double>(p.total - p.page) / pace) + " left";
}

// The library list with each book's reading facts, read through idx_books_library and never through the
// rows themselves: a book row carries its cover picture, and reading past it for thousands of books costs a
// hundred times more. The other tables are each read once rather than once per book, straight into the
// books' records. Answers the pages read in all (for the pace).
int64_t readBooks(store::StoreHandle& db, std::vector<ViewBook>& books, BookIndex& byId) {
  // The numbers in the callback are places in this SELECT, so the two must change together. A
  // column that idx_books_library lacks would send the query back to the rows and their pictures.
  // The newest-added order set here is the basic order of everything built from the list.
  db.selectEach(
      "SELECT id, title, author, genre, format, total_pages, finished_at, last_opened_at, updated_at, "
      "file_available, shelf_position FROM books WHERE deleted_at IS NULL ORDER BY added_at DESC",
      {}, [&](const store::RowView& r) {
        ViewBook& b = books.emplace_back();
        b.id = r.text(0);
        b.title = r.text(1);
        b.author = r.text(2);
        b.genre = r.text(3);
        b.format = r.text(4);
        b.totalPages = r.integer(5);
        b.finishedAt = r.text(6);
        b.lastOpenedAt = r.text(7);
        b.updatedAt = r.text(8);
        // A null counts as available.
        b.fileAvailable = r.integer(9).value_or(1);
        b.shelfPosition = r.integer(10);
      });
  byId.reserve(books.size());
  // The index keys are views of the ids inside the books' records, so it can only be filled once
  // the list has stopped growing. From here on no book may be added, moved or given another id
  // while the index is in use.
  for (size_t i = 0; i < books.size(); ++i) byId.emplace(books[i].id, i);
  auto find = [&](std::string_view id) -> ViewBook* {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : &books[it->second];
  };
  // Counted from the table's key alone, without reading its rows.
  int64_t pagesInAll = 0;
  db.selectEach("SELECT book_id, COUNT(*) FROM pages_read GROUP BY book_id", {}, [&](const store::RowView& r) {
    int64_t n = r.integer(1).value_or(0);
    // Added before the book is looked up, so pages of books no longer in the library still count
    // towards the pace.
    pagesInAll += n;
    if (ViewBook* b = find(r.text(0))) b->pagesRead = n;
  });
  db.selectEach("SELECT book_id, page FROM reading_positions", {}, [&](const store::RowView& r) {
    if (ViewBook* b = find(r.text(0))) b->currentPage = r.real(1);
  });
  const std::string startPrefix = bookStartedKey("");
  // Every "book_started:…" key sorts from the prefix up to "book_started;" (";" follows ":").
  db.selectEach("SELECT key, value FROM settings WHERE key >= $1 AND key < 'book_started;' AND value != ''",
                {startPrefix}, [&](const store::RowView& r) {
                  // Cutting the prefix off "book_started:B1" leaves "B1". The id of a book that is
                  // not in the list finds nothing and is skipped.
                  std::string_view key = r.text(0);
                  if (ViewBook* b = find(key.substr(std::min(key.size(), startPrefix.size())))) b->startedAt = r.text(1);
                });
  // Every book is first taken to have a cover, and the query then names the exceptions. That way
  // no picture has to be fetched to learn that it exists.
  for (auto& b : books) b.hasCover = true;
  db.selectEach("SELECT id FROM books WHERE cover_data IS NULL", {}, [&](const store::RowView& r) {
    if (ViewBook* b = find(r.text(0))) b->hasCover = false;
  });
  return pagesInAll;
}

// When a page of the book was last read: asked only for the books the reader removed from Currently Reading.
std::string lastReadAt(store::StoreHandle& db, const std::string& bookId) {
  std::string last;
  db.selectEach("SELECT MAX(read_at) FROM pages_read WHERE book_id = $1", {bookId},
                [&](const store::RowView& r) { last = r.text(0); });
  return last;
}

// The order of the books is kept, because searchBooks answers places in this list and the caller
// uses them as places in `books`.
std::vector<SearchBook> searchable(const std::vector<ViewBook>& books) {
  std::vector<SearchBook> refs;
  refs.reserve(books.size());
  for (const auto& b : books) refs.push_back({b.title, b.author, b.genre});
  return refs;
}

SearchResults searchResults(const std::string& query, std::vector<std::string> bookIds) {
  SearchResults results;
  results.query = query;
  results.bookIds = std::move(bookIds);
  // Counted from the results, since the parameter has just been moved from.
  size_t n = results.bookIds.size();
  results.heading = n == 0 ? "No books found" : std::to_string(n) + (n == 1 ? " book found" : " books found");
  return results;
}

}  // namespace

// readBooks also calls this with an empty id to get the start of its key range. The end of that
// range, 'book_started;', is written out in the query there and has to change along with this
// prefix.
std::string bookStartedKey(const std::string& bookId) { return "book_started:" + bookId; }

void backfillStartDates(store::StoreHandle& db, const store::Clock& clock) {
  // Runs once per store: the setting written at the end makes later calls return here.
  if (store::getSetting(db, kStartBackfilledSetting)) return;
  const store::TimeZone& zone = clock.zone();
  store::Rows rows = db.select(
      "SELECT b.id, (SELECT MIN(read_at) FROM pages_read p WHERE p.book_id = b.id) AS first_read, "
      "(SELECT MIN(local_date) FROM reading_time t WHERE t.book_id = b.id) AS first_day "
      "FROM books b WHERE b.deleted_at IS NULL");
  std::string now = store::nowIso(clock);
  // The dates and the marker are stored together. If a write fails, the marker is not left behind
  // without the dates, and the next call tries again.
  db.transaction([&] {
    for (const auto& row : rows) {
      std::optional<int64_t> start = instant(text(row, "first_read"), zone);
      std::string day = text(row, "first_day");
      if (!day.empty()) {
        // A reading day has no hour, so noon of that day stands for it, and the earlier of the two
        // times wins. With a first page at 09:00 on 2 March and a first day of 1 March, the start
        // is noon on 1 March.
        if (auto noon = store::parseIso(store::dayNoonIso(day, zone), zone); noon && (!start || *noon < *start)) start = noon;
      }
      // A book with no trace of reading gets no start date.
      if (!start) continue;
      // A start date that is already stored is kept, even if the one worked out here is earlier.
      db.execute("INSERT INTO settings (key, value, updated_at) VALUES ($1, $2, $3) ON CONFLICT(key) DO NOTHING",
                 {bookStartedKey(text(row, "id")), store::isoFromMs(*start), now});
    }
    store::putSetting(db, kStartBackfilledSetting, now, now);
  });
}

SearchResults searchLibrary(store::StoreHandle& db, const std::string& query, const std::string& locale) {
  // The same filter and order as in readBooks, so both ways of searching start from the same list.
  // The matches come back as places in these rows.
  store::Rows rows = db.select("SELECT id, title, author, genre FROM books WHERE deleted_at IS NULL ORDER BY added_at DESC");
  std::vector<std::string> ids;
  for (size_t i : searchBooks(rows, query, locale)) ids.push_back(text(rows[i], "id"));
  return searchResults(query, std::move(ids));
}

LibraryView buildLibraryView(store::StoreHandle& db, const store::Clock& clock, const LibraryViewOptions& options) {
  std::string now = store::nowIso(clock);
  const store::TimeZone& zone = clock.zone();
  int64_t nowMs = clock.nowMs();
  if (options.seed) seedShelves(db);
  ensureGenreShelves(db, now);
  // Has to run before readBooks, which picks up the stored start dates.
  backfillStartDates(db, clock);

  LibraryView view;
  view.needsGoal = !store::hasGoal(db);
  BookIndex byId;
  int64_t pagesInAll = readBooks(db, view.books, byId);
  {
    std::vector<ShelfBook> shelfBooks;
    shelfBooks.reserve(view.books.size());
    for (const auto& b : view.books) shelfBooks.push_back({b.id, b.title, b.author, b.genre, b.shelfPosition});
    view.shelves = shelfView(listShelves(db), shelfBooks, options.locale);
  }
  // A SUM over an empty table is null rather than 0, so it is turned into 0 here. Like the page
  // count it covers all books, so the two totals belong together.
  auto seconds = db.select("SELECT SUM(seconds) AS s FROM reading_time");
  view.pace = readingPace(pagesInAll, seconds.empty() ? 0 : integer(seconds[0], "s").value_or(0));
  view.goal = goalPill(db, store::localDay(zone, nowMs));
  auto firstName = store::getSetting(db, kFirstNameSetting);
  view.greeting = greetingText(zone.toLocal(nowMs).hour, firstName.value_or(""));

  // Each book's own facts, and which books are being read or are finished.
  auto hidden = hiddenBooks(db);
  // Holds the book's place instead of the record, so sorting moves small pairs and leaves the
  // books where the index expects them.
  struct Dated {
    int64_t at;
    size_t book;
  };
  std::vector<Dated> reading, finished;
  for (size_t i = 0; i < view.books.size(); ++i) {
    ViewBook& b = view.books[i];
    // The last two facts stay empty unless the reader has removed the book from Currently Reading.
    ReadingFacts facts{b.lastOpenedAt, b.finishedAt, b.pagesRead, "", ""};
    if (auto h = hidden.find(b.id); h != hidden.end()) {
      facts.hiddenAt = h->second;
      // The last page read only matters to a removed book that would otherwise count as being read.
      if (isCurrentlyReading({facts.lastOpenedAt, facts.finishedAt, facts.pagesRead, "", ""}, zone))
        facts.lastReadAt = lastReadAt(db, b.id);
    }
    b.currentlyReading = isCurrentlyReading(facts, zone);
    auto started = instant(b.startedAt, zone);
    auto finishedAt = instant(b.finishedAt, zone);
    b.progress = bookProgress(b.currentPage, b.totalPages);
    b.datesText = datesText(started, finishedAt, zone);
    // A book whose opening time cannot be read still belongs to the list; time 0 puts it at the
    // end.
    if (b.currentlyReading) reading.push_back({instant(b.lastOpenedAt, zone).value_or(0), i});
    if (finishedAt) finished.push_back({*finishedAt, i});
    if (!b.hasCover) {
      // The count is tested before it goes up, so the first book found gives its id and later ones
      // only add to the number.
      if (view.withoutCover++ == 0) view.firstWithoutCover = b.id;
    }
  }
  auto newestFirst = [](const Dated& a, const Dated& b) { return a.at > b.at; };
  // Stable, so books with equal times keep the order of the library list, newest added first.
  std::stable_sort(reading.begin(), reading.end(), newestFirst);
  std::stable_sort(finished.begin(), finished.end(), newestFirst);
  for (const auto& f : finished) view.finished.push_back(view.books[f.book].id);

  std::set<std::string> readingOrFinished;
  for (const auto& d : reading) readingOrFinished.insert(view.books[d.book].id);
  for (const auto& d : finished) readingOrFinished.insert(view.books[d.book].id);
  view.toRead = tidiedToRead(db, view.books, byId, readingOrFinished, now);

  // Currently reading in the reader's order, and the book to continue.
  std::vector<std::string> byRecency;
  for (const auto& r : reading) byRecency.push_back(view.books[r.book].id);
  std::vector<std::string> order = storedOrder(db);
  // Says that an order is stored, even if none of its books is being read any more.
  view.readingOrderSet = !order.empty();
  view.currentlyReading = orderCurrentlyReading(byRecency, order);
  auto isReadingBook = [&](const std::string& id) {
    return !id.empty() && std::find(view.currentlyReading.begin(), view.currentlyReading.end(), id) !=
                              view.currentlyReading.end();
  };
  // The focus lock comes first, then the chosen book, then the front of the list, and the first
  // two count only while that book is being read. If the lock names a finished book and the chosen
  // one is being read, the chosen one is shown.
  std::string continueId = isReadingBook(options.focusLock)    ? options.focusLock
                           : isReadingBook(options.chosenBookId) ? options.chosenBookId
                           : view.currentlyReading.empty()       ? ""
                                                                 : view.currentlyReading.front();
  for (const auto& id : view.currentlyReading) {
    if (id != continueId) view.alsoReading.push_back(id);
  }
  if (!continueId.empty()) {
    const ViewBook& book = view.books[byId.at(continueId)];
    ContinueCard card;
    card.bookId = continueId;
    auto chapter = options.chapters.find(continueId);
    if (chapter != options.chapters.end()) card.chapter = chapter->second;
    card.progress = book.progress;
    if (card.progress) card.pagesText = pagesLeftText(*card.progress, view.pace);
    // Page 1 or no stored position counts as not begun, so the button says "Start reading". From
    // page 2 on it says "Resume".
    card.resume = book.currentPage.value_or(0) > 1;
    card.focusLocked = options.focusLock == continueId;
    size_t others = view.alsoReading.size();
    if (card.focusLocked && others > 0) {
      card.focusText = others == 1 ? "Focus locked on this book. Your other book waits below."
                                   : "Focus locked on this book. Your other " + std::to_string(others) +
                                         " books wait below.";
    }
    view.continueCard = std::move(card);
  } else {
    // Reached only when nothing is being read: the first entry linked to an unfinished book of the
    // library is offered next.
    for (const auto& entry : view.toRead) {
      if (!entry.bookId) continue;
      auto it = byId.find(*entry.bookId);
      // Tests the raw text, not the parsed time. A finish date that could not be read is missing
      // from the finished list, so the tidying did not drop its entry, but the book must not be
      // offered as next.
      if (it == byId.end() || !view.books[it->second].finishedAt.empty()) continue;
      const ViewBook& book = view.books[it->second];
      ContinueCard card;
      card.upNext = true;
      card.bookId = book.id;
      // Without a page count the card has no line about pages. 240 pages at 30 an hour would give
      // 240 / 30 = 8 hours to estimateText.
      if (book.totalPages && *book.totalPages > 0) {
        card.pagesText = std::to_string(*book.totalPages) + " pages · about " +
                         estimateText(static_cast<double>(*book.totalPages) / view.pace) + " at your pace";
      }
      view.continueCard = std::move(card);
      break;
    }
  }

  // A blank query leaves the search unset, which is null in the answer. A search without matches
  // is a different case: it has an empty list and the heading "No books found".
  if (!trimSpace(options.query).empty()) {
    std::vector<std::string> ids;
    for (size_t i : searchBooks(searchable(view.books), options.query, options.locale)) ids.push_back(view.books[i].id);
    view.search = searchResults(options.query, std::move(ids));
  }
  return view;
}

namespace {

// A text the page shows as nothing when it is empty.
Json textOrNull(std::string&& value) { return value.empty() ? Json() : Json(std::move(value)); }

// What a book's card draws. The list is most of the answer, so each record is built in place and its texts
// moved rather than copied.
Json bookJson(ViewBook&& b) {
  Json out = Json::object();
  auto& o = out.get_ref<Json::object_t&>();
  // Has to be made before the next line, which moves the id away.
  std::string coverUrl = b.hasCover ? coverAddress(b.id, b.updatedAt) : "";
  o.emplace("id", std::move(b.id));
  o.emplace("title", std::move(b.title));
  o.emplace("author", std::move(b.author));
  o.emplace("genre", std::move(b.genre));
  o.emplace("format", std::move(b.format));
  o.emplace("coverUrl", textOrNull(std::move(coverUrl)));
  o.emplace("file_available", b.fileAvailable);
  o.emplace("total_pages", b.totalPages ? Json(*b.totalPages) : Json());
  o.emplace("finished_at", textOrNull(std::move(b.finishedAt)));
  o.emplace("currentlyReading", b.currentlyReading);
  o.emplace("progress", progressJson(b.progress));
  o.emplace("datesText", textOrNull(std::move(b.datesText)));
  return out;
}

}  // namespace

// Takes the view by value because its shelf lists and book texts are moved into the answer. A
// caller that is done with its view can hand it over with std::move and save the copy.
Json libraryViewJson(LibraryView view) {
  Json shelves = Json::array();
  for (auto& e : view.shelves) {
    shelves.push_back({{"id", e.id},
                       {"name", e.name},
                       {"bookIds", std::move(e.bookIds)},
                       {"sortOrder", e.sortOrder},
                       {"manualOrder", e.manualOrder},
                       {"userCreated", e.userCreated},
                       {"uncategorized", e.uncategorized},
                       {"stored", e.stored},
                       {"shown", e.shown}});
  }
  // Stays null when there is no book to continue and none to offer next.
  Json card;
  if (view.continueCard) {
    const ContinueCard& c = *view.continueCard;
    card = {{"kind", c.upNext ? "upNext" : "continue"},
            {"bookId", c.bookId},
            {"chapter", c.chapter.empty() ? Json() : Json(c.chapter)},
            {"pagesText", c.pagesText.empty() ? Json() : Json(c.pagesText)},
            {"progress", progressJson(c.progress)},
            {"action", c.resume ? "Resume" : "Start reading"},
            {"focusLocked", c.focusLocked},
            {"focusText", c.focusText.empty() ? Json() : Json(c.focusText)}};
  }
  Json search;
  if (view.search) {
    search = {{"query", view.search->query}, {"bookIds", view.search->bookIds}, {"heading", view.search->heading}};
  }
  const GoalPill& g = view.goal;
  Json out = {{"needsGoal", view.needsGoal},
          {"shelves", std::move(shelves)},
          {"currentlyReading", view.currentlyReading},
          {"readingOrderSet", view.readingOrderSet},
          {"continue", std::move(card)},
          {"alsoReading", view.alsoReading},
          {"finished", view.finished},
          {"pace", view.pace},
          {"greeting", view.greeting},
          {"goal",
           {{"pagesToday", g.pagesToday},
            {"goal", g.goal ? Json(*g.goal) : Json()},
            {"met", g.met},
            {"streak", g.streak},
            {"text", g.text},
            {"streakText", g.streakText.empty() ? Json() : Json(g.streakText)}}},
          {"search", std::move(search)},
          {"withoutCover", view.withoutCover},
          {"firstWithoutCover", view.firstWithoutCover.empty() ? Json() : Json(view.firstWithoutCover)}};
  // Page counts of the linked books only, gathered in one pass over the library instead of a
  // search for each entry. An id whose book is not found keeps no count.
  std::map<std::string, std::optional<int64_t>> linkedPages;
  for (const auto& entry : view.toRead)
    if (entry.bookId) linkedPages[*entry.bookId] = std::nullopt;
  if (!linkedPages.empty()) {
    for (const auto& b : view.books) {
      auto it = linkedPages.find(b.id);
      if (it != linkedPages.end()) it->second = b.totalPages;
    }
  }
  Json toRead = Json::array();
  for (const auto& entry : view.toRead) {
    Json item = toReadJson(entry);
    // Every linked entry got its key above, so the lookup adds nothing here. Without a count for
    // the book, toReadEstimate can still go by the printed pages.
    std::optional<int64_t> pages = entry.bookId ? linkedPages[*entry.bookId] : std::nullopt;
    auto estimate = toReadEstimate(entry, pages, view.pace);
    item["estimate"] = estimate ? Json(*estimate) : Json();
    toRead.push_back(std::move(item));
  }
  out["toRead"] = std::move(toRead);
  Json books = Json::array();
  auto& list = books.get_ref<Json::array_t&>();
  list.reserve(view.books.size());
  // Has to come last: bookJson empties the records, and the page counts above are still looked up
  // by the books' ids.
  for (auto& b : view.books) list.push_back(bookJson(std::move(b)));
  out["books"] = std::move(books);
  return out;
}

}  // namespace tomelin::library
