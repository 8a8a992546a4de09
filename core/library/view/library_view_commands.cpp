// The library page's commands: "library.view" (library_view.h) and "library.search", the page's writes
// (the reader's order of the books being read, removing a book from Currently Reading, marking a book
// finished, its reading dates) and "library.cover", which the windows answer cover addresses from.
// Renaming and moving books are "library.rename" and "shelves.moveBook".
#include "core/library/view/library_view.h"

#include <regex>

#include "core/library/import/book_import.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/sync/account.h"

namespace tomelin::service {
namespace {

std::map<std::string, std::string> chapterLabels(const Json& args) {
  std::map<std::string, std::string> labels;
  if (!args.is_object() || !args.contains("chapters") || !args["chapters"].is_object()) return labels;
  for (auto it = args["chapters"].begin(); it != args["chapters"].end(); ++it) {
    if (it.value().is_string()) labels[it.key()] = it.value().get<std::string>();
  }
  return labels;
}

// The live book's row, or the reader's message when it is gone.
Json liveBook(store::StoreHandle& db, const std::string& id) {
  auto rows = db.select("SELECT id, title, finished_at, updated_at FROM books WHERE id = $1 AND deleted_at IS NULL", {id});
  if (rows.empty()) throw CommandError("That book is no longer in your library.");
  return rows.front();
}

std::string textOf(const Json& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void registerLibraryViewCommands(Core& core) {
  auto& c = core.commands();
  c.add("library.view", [&core](const Json& args) -> Json {
    library::LibraryViewOptions options;
    options.seed = argOr<bool>(args, "seed", false);
    options.locale = argOr<std::string>(args, "locale", "");
    options.query = argOr<std::string>(args, "query", "");
    options.focusLock = argOr<std::string>(args, "focusLock", "");
    options.chosenBookId = argOr<std::string>(args, "chosenBookId", "");
    options.chapters = chapterLabels(args);
    Json view = library::libraryViewJson(library::buildLibraryView(core.db(), core.clock(), options));
    // The page's first call also tells whether the start-up gate goes through the account, so that a copy
    // without a cloud draws its library after this one call.
    if (options.seed) view["cloudConfigured"] = core.account().configured();
    return view;
  });

  // {query, locale?} → {query, bookIds, heading}: the same results as the view's `search`.
  c.add("library.search", [&core](const Json& args) -> Json {
    auto results =
        library::searchLibrary(core.db(), arg<std::string>(args, "query"), argOr<std::string>(args, "locale", ""));
    return {{"query", results.query}, {"bookIds", results.bookIds}, {"heading", results.heading}};
  });

  // {ids}: the reader's order of the books being read, the continue book first; an empty list goes back
  // to recently opened first.
  c.add("library.setReadingOrder", [&core](const Json& args) -> Json {
    auto ids = arg<std::vector<std::string>>(args, "ids");
    std::vector<std::string> unique;
    for (const auto& id : ids) {
      if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    store::putSetting(core.db(), library::kReadingOrderSetting, unique.empty() ? "" : Json(unique).dump(), core.now());
    return true;
  });

  // {id}: out of Currently Reading until a page of it is read later.
  c.add("library.hideFromReading", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id");
    liveBook(core.db(), id);
    Json hidden = store::getJsonSetting(core.db(), library::kReadingHiddenSetting);
    if (!hidden.is_object()) hidden = Json::object();
    std::string now = core.now();
    hidden[id] = now;
    store::putSetting(core.db(), library::kReadingHiddenSetting, hidden.dump(), now);
    return true;
  });

  // {id}: finished now, unless it already was.
  c.add("library.markFinished", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id");
    liveBook(core.db(), id);
    store::markFinished(core.db(), id, core.now());
    return textOf(liveBook(core.db(), id), "finished_at");
  });

  // {id} → what the reading-dates dialog shows: the title, the start as a local day for the date field
  // (null when none), the latest day allowed, the finished date written out (null when not finished) and
  // the dates line (null when there is nothing to show).
  c.add("library.readingDates", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id");
    Json book = liveBook(core.db(), id);
    const store::TimeZone& zone = core.clock().zone();
    auto startedText = store::getSetting(core.db(), library::bookStartedKey(id));
    std::optional<int64_t> started = startedText && !startedText->empty() ? store::parseIso(*startedText, zone) : std::nullopt;
    std::string finishedText = textOf(book, "finished_at");
    std::optional<int64_t> finished = finishedText.empty() ? std::nullopt : store::parseIso(finishedText, zone);
    std::string dates = library::datesText(started, finished, zone);
    return {{"title", textOf(book, "title")},
            {"startedDay", started ? Json(store::localDay(zone, *started)) : Json()},
            {"latestDay", store::localDay(zone, finished ? *finished : core.clock().nowMs())},
            {"finished", finished ? Json(library::longDateText(*finished, zone)) : Json()},
            {"datesText", dates.empty() ? Json() : Json(dates)}};
  });

  // {id, day: "YYYY-MM-DD" or ""}: the start at noon local time on that day, or cleared.
  c.add("library.setStarted", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id");
    std::string day = arg<std::string>(args, "day");
    Json book = liveBook(core.db(), id);
    const store::TimeZone& zone = core.clock().zone();
    std::string value;
    if (!day.empty()) {
      static const std::regex shape(R"(\d{4}-\d{2}-\d{2})");
      if (!std::regex_match(day, shape) || store::utcMsToDay(store::dayToUtcMs(day)) != day)
        throw CommandError("Please choose a date.");
      std::string finished = textOf(book, "finished_at");
      auto finishedAt = finished.empty() ? std::nullopt : store::parseIso(finished, zone);
      std::string latest = store::localDay(zone, finishedAt ? *finishedAt : core.clock().nowMs());
      if (day > latest)
        throw CommandError(finishedAt ? "The start can’t be after the day you finished the book."
                                      : "The start can’t be in the future.");
      value = store::dayNoonIso(day, zone);
    }
    store::putSetting(core.db(), library::bookStartedKey(id), value, core.now());
    return value.empty() ? Json() : Json(value);
  });

  // {id} → {dataUrl, updatedAt} of the stored cover, or null: read by the windows that serve
  // "/covers/<id>", never by the page.
  c.add("library.cover", [&core](const Json& args) -> Json {
    auto rows = core.db().select(
        "SELECT cover_data, updated_at FROM books WHERE id = $1 AND cover_data IS NOT NULL AND cover_data != ''",
        {arg<std::string>(args, "id")});
    if (rows.empty()) return nullptr;
    return {{"dataUrl", rows[0]["cover_data"]}, {"updatedAt", rows[0]["updated_at"]}};
  });
}

}  // namespace tomelin::service
