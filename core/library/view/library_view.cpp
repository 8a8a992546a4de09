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

std::string text(const Json& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<int64_t> integer(const Json& row, const char* field) {
  auto it = row.find(field);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
}

std::optional<double> number(const Json& row, const char* field) {
  auto it = row.find(field);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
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
ToReadList tidiedToRead(store::StoreHandle& db, const store::Rows& books, const std::set<std::string>& readingOrFinished,
                        const std::string& now) {
  Json stored = store::getJsonSetting(db, kToReadSetting);
  ToReadList before = readToReadList(stored);
  std::vector<LibraryBook> library;
  std::set<std::string> libraryIds;
  for (const auto& b : books) {
    library.push_back({text(b, "id"), text(b, "title"), text(b, "author")});
    libraryIds.insert(library.back().id);
  }
  ToReadList list = tidyToRead(linkToLibrary(before, library), readingOrFinished, libraryIds);
  for (auto& e : list) {
    if (!e.bookId) continue;
    std::string goal = text(study::loadMasteryState(db, *e.bookId), "goal");
    if (!trimSpace(goal).empty() && goal != e.note) e.note = goal;
  }
  Json tidied = toReadJson(list);
  if (tidied != toReadJson(before)) store::putSetting(db, kToReadSetting, tidied.dump(), now);
  return list;
}

double libraryPace(store::StoreHandle& db) {
  auto pages = db.select("SELECT COUNT(*) AS n FROM pages_read");
  auto seconds = db.select("SELECT SUM(seconds) AS s FROM reading_time");
  return readingPace(pages.empty() ? 0 : integer(pages[0], "n").value_or(0),
                     seconds.empty() ? 0 : integer(seconds[0], "s").value_or(0));
}

GoalPill goalPill(store::StoreHandle& db, const std::string& today) {
  GoalPill pill;
  auto pagesPerDay = store::pagesPerDay(db);
  auto goals = store::goalLog(db);
  auto it = pagesPerDay.find(today);
  pill.pagesToday = it == pagesPerDay.end() ? 0 : it->second;
  pill.goal = progress::goalForDay(goals, today);
  pill.met = pill.goal && pill.pagesToday >= *pill.goal;
  pill.streak = progress::computeStreak(goals, pagesPerDay, today).current;
  if (!pill.goal) {
    pill.text = "No daily goal yet";
  } else if (pill.met) {
    pill.text = "Goal met today";
  } else {
    pill.text = std::to_string(pill.pagesToday) + " of " + std::to_string(*pill.goal) + " pages today";
  }
  if (pill.streak > 0) pill.streakText = "🔥 " + std::to_string(pill.streak) + "-day streak";
  return pill;
}

Json progressJson(const std::optional<Progress>& p) {
  if (!p) return nullptr;
  return {{"page", p->page}, {"total", p->total}, {"percent", p->percent}};
}

std::string pagesLeftText(const Progress& p, double pace) {
  std::string line = "Page " + std::to_string(p.page) + " of " + std::to_string(p.total);
  if (p.page >= p.total) return line + " · Last page";
  return line + " · " + estimateText(static_cast<double>(p.total - p.page) / pace) + " left";
}

// The page's list of books: the library list's columns that the page draws, and whether each book has a
// cover. Read through idx_books_library, never through the rows themselves: a book row carries its cover
// picture, and reading past it for thousands of books costs a hundred times more.
store::Rows viewRows(store::StoreHandle& db) {
  store::Rows rows = db.select(
      "SELECT id, title, author, genre, format, total_pages, finished_at, last_opened_at, added_at, updated_at, "
      "file_available, shelf_position FROM books WHERE deleted_at IS NULL ORDER BY added_at DESC");
  // The reading facts of the few books that have any, each table read once rather than once per book.
  std::unordered_map<std::string, std::pair<int64_t, std::string>> pagesRead;  // count and last read_at
  for (const auto& r : db.select("SELECT book_id, COUNT(*) AS n, MAX(read_at) AS last FROM pages_read GROUP BY book_id"))
    pagesRead[text(r, "book_id")] = {integer(r, "n").value_or(0), text(r, "last")};
  std::unordered_map<std::string, Json> positions;
  for (auto& r : db.select("SELECT book_id, page FROM reading_positions")) positions[text(r, "book_id")] = std::move(r["page"]);
  std::unordered_map<std::string, std::string> starts;
  const std::string startPrefix = bookStartedKey("");
  // Every "book_started:…" key sorts from the prefix up to "book_started;" (";" follows ":").
  for (const auto& r : db.select("SELECT key, value FROM settings WHERE key >= $1 AND key < 'book_started;' AND value != ''",
                                 {startPrefix}))
    starts[text(r, "key").substr(startPrefix.size())] = text(r, "value");
  std::unordered_set<std::string> withoutCover;
  for (const auto& r : db.select("SELECT id FROM books WHERE cover_data IS NULL")) withoutCover.insert(text(r, "id"));

  for (auto& row : rows) {
    std::string id = text(row, "id");
    auto read = pagesRead.find(id);
    row["pages_read_count"] = read == pagesRead.end() ? 0 : read->second.first;
    row["last_read_at"] = read == pagesRead.end() || read->second.second.empty() ? Json() : Json(read->second.second);
    auto position = positions.find(id);
    row["current_page"] = position == positions.end() ? Json() : position->second;
    auto start = starts.find(id);
    row["started_at"] = start == starts.end() ? Json() : Json(start->second);
    row["coverUrl"] = withoutCover.count(id) ? Json() : Json(coverAddress(id, text(row, "updated_at")));
  }
  return rows;
}

}  // namespace

std::string bookStartedKey(const std::string& bookId) { return "book_started:" + bookId; }

void backfillStartDates(store::StoreHandle& db, const store::Clock& clock) {
  if (store::getSetting(db, kStartBackfilledSetting)) return;
  const store::TimeZone& zone = clock.zone();
  store::Rows rows = db.select(
      "SELECT b.id, (SELECT MIN(read_at) FROM pages_read p WHERE p.book_id = b.id) AS first_read, "
      "(SELECT MIN(local_date) FROM reading_time t WHERE t.book_id = b.id) AS first_day "
      "FROM books b WHERE b.deleted_at IS NULL");
  std::string now = store::nowIso(clock);
  db.transaction([&] {
    for (const auto& row : rows) {
      std::optional<int64_t> start = instant(text(row, "first_read"), zone);
      std::string day = text(row, "first_day");
      if (!day.empty()) {
        if (auto noon = store::parseIso(store::dayNoonIso(day, zone), zone); noon && (!start || *noon < *start)) start = noon;
      }
      if (!start) continue;
      db.execute("INSERT INTO settings (key, value, updated_at) VALUES ($1, $2, $3) ON CONFLICT(key) DO NOTHING",
                 {bookStartedKey(text(row, "id")), store::isoFromMs(*start), now});
    }
    store::putSetting(db, kStartBackfilledSetting, now, now);
  });
}

SearchResults searchLibrary(const store::Rows& books, const std::string& query, const std::string& locale) {
  SearchResults results;
  results.query = query;
  for (size_t i : searchBooks(books, query, locale)) results.bookIds.push_back(text(books[i], "id"));
  size_t n = results.bookIds.size();
  results.heading = n == 0 ? "No books found" : std::to_string(n) + (n == 1 ? " book found" : " books found");
  return results;
}

SearchResults searchLibrary(store::StoreHandle& db, const std::string& query, const std::string& locale) {
  return searchLibrary(
      db.select("SELECT id, title, author, genre FROM books WHERE deleted_at IS NULL ORDER BY added_at DESC"), query,
      locale);
}

LibraryView buildLibraryView(store::StoreHandle& db, const store::Clock& clock, const LibraryViewOptions& options) {
  std::string now = store::nowIso(clock);
  const store::TimeZone& zone = clock.zone();
  int64_t nowMs = clock.nowMs();
  if (options.seed) seedShelves(db);
  ensureGenreShelves(db, now);
  backfillStartDates(db, clock);

  LibraryView view;
  view.needsGoal = !store::hasGoal(db);
  view.books = viewRows(db);
  view.shelves = shelfView(listShelves(db), view.books, options.locale);
  view.pace = libraryPace(db);
  view.goal = goalPill(db, store::localDay(zone, nowMs));
  auto firstName = store::getSetting(db, kFirstNameSetting);
  view.greeting = greetingText(zone.toLocal(nowMs).hour, firstName.value_or(""));

  // Each book's own facts, and which books are being read or are finished.
  auto hidden = hiddenBooks(db);
  struct Dated {
    int64_t at;
    std::string id;
  };
  std::vector<Dated> reading, finished;
  std::map<std::string, const Json*> byId;
  for (auto& row : view.books) {
    std::string id = text(row, "id");
    byId[id] = &row;
    ReadingFacts facts{text(row, "last_opened_at"), text(row, "finished_at"), integer(row, "pages_read_count").value_or(0),
                       text(row, "last_read_at"), hidden.count(id) ? hidden[id] : ""};
    bool isReading = isCurrentlyReading(facts, zone);
    auto started = instant(text(row, "started_at"), zone);
    auto finishedAt = instant(facts.finishedAt, zone);
    row["currentlyReading"] = isReading;
    row["progress"] = progressJson(bookProgress(number(row, "current_page"), integer(row, "total_pages")));
    std::string dates = datesText(started, finishedAt, zone);
    row["datesText"] = dates.empty() ? Json() : Json(dates);
    std::string ago = started ? startedAgoText(*started, nowMs, zone) : "";
    row["startedAgo"] = ago.empty() ? Json() : Json(ago);
    if (isReading) reading.push_back({instant(facts.lastOpenedAt, zone).value_or(0), id});
    if (finishedAt) finished.push_back({*finishedAt, id});
    if (row["coverUrl"].is_null()) {
      if (view.withoutCover++ == 0) view.firstWithoutCover = id;
    }
  }
  auto newestFirst = [](const Dated& a, const Dated& b) { return a.at > b.at; };
  std::stable_sort(reading.begin(), reading.end(), newestFirst);
  std::stable_sort(finished.begin(), finished.end(), newestFirst);
  for (const auto& f : finished) view.finished.push_back(f.id);

  std::set<std::string> readingOrFinished;
  for (const auto& d : reading) readingOrFinished.insert(d.id);
  for (const auto& d : finished) readingOrFinished.insert(d.id);
  view.toRead = tidiedToRead(db, view.books, readingOrFinished, now);

  // Currently reading in the reader's order, and the book to continue.
  std::vector<std::string> byRecency;
  for (const auto& r : reading) byRecency.push_back(r.id);
  std::vector<std::string> order = storedOrder(db);
  view.readingOrderSet = !order.empty();
  view.currentlyReading = orderCurrentlyReading(byRecency, order);
  auto isReadingBook = [&](const std::string& id) {
    return !id.empty() && std::find(view.currentlyReading.begin(), view.currentlyReading.end(), id) !=
                              view.currentlyReading.end();
  };
  std::string continueId = isReadingBook(options.focusLock)    ? options.focusLock
                           : isReadingBook(options.chosenBookId) ? options.chosenBookId
                           : view.currentlyReading.empty()       ? ""
                                                                 : view.currentlyReading.front();
  for (const auto& id : view.currentlyReading) {
    if (id != continueId) view.alsoReading.push_back(id);
  }
  if (!continueId.empty()) {
    const Json& row = *byId.at(continueId);
    ContinueCard card;
    card.bookId = continueId;
    auto chapter = options.chapters.find(continueId);
    if (chapter != options.chapters.end()) card.chapter = chapter->second;
    card.progress = bookProgress(number(row, "current_page"), integer(row, "total_pages"));
    if (card.progress) card.pagesText = pagesLeftText(*card.progress, view.pace);
    card.resume = number(row, "current_page").value_or(0) > 1;
    card.focusLocked = options.focusLock == continueId;
    size_t others = view.alsoReading.size();
    if (card.focusLocked && others > 0) {
      card.focusText = others == 1 ? "Focus locked on this book. Your other book waits below."
                                   : "Focus locked on this book. Your other " + std::to_string(others) +
                                         " books wait below.";
    }
    view.continueCard = std::move(card);
  } else {
    for (const auto& entry : view.toRead) {
      if (!entry.bookId) continue;
      const std::string& id = *entry.bookId;
      auto it = byId.find(id);
      if (it == byId.end() || !text(*it->second, "finished_at").empty()) continue;
      ContinueCard card;
      card.upNext = true;
      card.bookId = id;
      if (auto total = integer(*it->second, "total_pages"); total && *total > 0) {
        card.pagesText = std::to_string(*total) + " pages · about " +
                         estimateText(static_cast<double>(*total) / view.pace) + " at your pace";
      }
      view.continueCard = std::move(card);
      break;
    }
  }

  if (!trimSpace(options.query).empty()) view.search = searchLibrary(view.books, options.query, options.locale);
  return view;
}

Json libraryViewJson(LibraryView view) {
  Json shelves = Json::array();
  for (const auto& e : view.shelves) {
    shelves.push_back({{"id", e.id},
                       {"name", e.name},
                       {"bookIds", e.bookIds},
                       {"sortOrder", e.sortOrder},
                       {"manualOrder", e.manualOrder},
                       {"userCreated", e.userCreated},
                       {"uncategorized", e.uncategorized},
                       {"stored", e.stored},
                       {"shown", e.shown}});
  }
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
  std::map<std::string, std::optional<int64_t>> linkedPages;
  for (const auto& entry : view.toRead)
    if (entry.bookId) linkedPages[*entry.bookId] = std::nullopt;
  if (!linkedPages.empty()) {
    for (const auto& b : view.books) {
      auto it = linkedPages.find(text(b, "id"));
      if (it != linkedPages.end()) it->second = integer(b, "total_pages");
    }
  }
  Json toRead = Json::array();
  for (const auto& entry : view.toRead) {
    Json item = toReadJson(entry);
    std::optional<int64_t> pages = entry.bookId ? linkedPages[*entry.bookId] : std::nullopt;
    auto estimate = toReadEstimate(entry, pages, view.pace);
    item["estimate"] = estimate ? Json(*estimate) : Json();
    toRead.push_back(std::move(item));
  }
  out["toRead"] = std::move(toRead);
  out["books"] = Json(std::move(view.books));  // moved, never copied: it is most of the answer
  return out;
}

}  // namespace tomelin::library
