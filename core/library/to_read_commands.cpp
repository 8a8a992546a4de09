// The To Read list as core commands. Every change reads the stored list, applies one list operation and
// saves the whole list (with the reading goals kept in step) on the core thread; the book details lookup
// and the AI requests run as background jobs and come back to the core thread to change the list.
//   toread.add          {title, author?, note?, reason?}   a book not in the library, completed online → {added, id}
//   toread.addBook      {bookId}                           a library book, as it is → {added, id}
//   toread.remove       {id}         toread.removeBook {bookId}      toread.moveToTop {id}
//   toread.reorder      {ids}        toread.setNote {id, note}       toread.link {id, bookId}
//   toread.applyOrder   {order: [{id, reason}]}
//   toread.history      → {pace, finished, reading}
//   toread.questions    {minimum, maximum, answers: [{question, answer}], asked: [text]} → {questions}
//   toread.order        {answers} → {summary, order: [{id, reason}]}
//   toread.suggest      {lookingFor} → {suggestions: [{title, author, why}]}
#include <iostream>

#include "core/library/genres/open_library.h"
#include "core/library/genres/pattern.h"
#include "core/library/to_read.h"
#include "core/library/to_read_ai.h"
#include "core/net/http_client.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/settings.h"
#include "core/study/ai_gateway.h"
#include "core/study/mastery.h"
#include "core/sync/account.h"

namespace tomelin::service {
namespace {

using namespace tomelin::library;

// Applies one change to the stored list and saves it; the new list.
ToReadList change(Core& core, const std::function<ToReadList(const ToReadList&)>& operation) {
  ToReadList before = loadToRead(core.db());
  ToReadList after = operation(before);
  std::string now = core.now();
  saveToRead(core.db(), before, after, now,
             [&core, &now](const std::string& bookId, const std::string& note) { study::adoptMasteryGoal(core.db(), bookId, note, now); });
  return after;
}

Json historyJson(const ReadingHistory& history) {
  auto books = [](const std::vector<HistoryBook>& list) {
    Json out = Json::array();
    for (const auto& b : list)
      out.push_back({{"title", b.title}, {"author", b.author}, {"genre", b.genre}, {"finishedAt", b.finishedAt}});
    return out;
  };
  return {{"pace", history.pace}, {"finished", books(history.finished)}, {"reading", books(history.reading)}};
}

// What the AI requests are built from: the list, its lines and the reading history.
struct ListContext {
  ToReadList list;
  std::vector<std::string> lines;
  ReadingHistory history;
};

ListContext listContext(store::StoreHandle& db) {
  ListContext context{loadToRead(db), {}, readReadingHistory(db)};
  std::map<std::string, std::pair<std::string, std::optional<int64_t>>> books;  // id → genre, pages
  for (const auto& row : db.select("SELECT id, genre, total_pages FROM books WHERE deleted_at IS NULL")) {
    std::optional<int64_t> pages;
    if (row["total_pages"].is_number()) pages = row["total_pages"].get<int64_t>();
    books[row.value("id", "")] = {row["genre"].is_string() ? row["genre"].get<std::string>() : "", pages};
  }
  for (const auto& e : context.list) {
    auto book = e.bookId ? books.find(*e.bookId) : books.end();
    bool linked = book != books.end();
    context.lines.push_back(toReadEntryLine(e, linked ? book->second.first : "",
                                            toReadEstimate(e, linked ? book->second.second : std::nullopt, context.history.pace)));
  }
  return context;
}

std::vector<QuestionAnswer> answersOf(const Json& args) {
  std::vector<QuestionAnswer> out;
  if (!args.is_object() || !args.contains("answers") || !args["answers"].is_array()) return out;
  for (const auto& a : args["answers"]) {
    if (!a.is_object()) continue;
    std::string q = trimSpace(a.value("question", "")), answer = trimSpace(a.value("answer", ""));
    if (!q.empty() && !answer.empty()) out.push_back({q, answer});
  }
  return out;
}

// Asks the gateway off the core thread; the gateway's text reaches the reader as it is.
void askAi(Core& core, ToReadRequest request, std::function<Json(const Json& answer)> accept, Reply reply) {
  core.background().run([&core, request = std::move(request), accept = std::move(accept), reply = std::move(reply)] {
    try {
      study::AiGateway gateway(core.account().config(),
                               [&core]() -> std::optional<std::string> {
                                 auto session = core.account().session();
                                 return session ? std::optional(session->accessToken) : std::nullopt;
                               },
                               core.cloudHttp());
      auto answer = gateway.ask(study::AiFeature::ToRead, request.schema, request.system, request.user, "medium");
      reply({true, accept(answer.value_or(Json::object())), ""});
    } catch (const std::exception& e) {
      reply({false, nullptr, e.what()});
    }
  });
}

// Adds the entry on the core thread; {added, id} with the id of the entry now on the list for that book.
Json addEntry(Core& core, const ToReadEntry& entry) {
  bool added = false;
  std::string id;
  change(core, [&](const ToReadList& list) {
    ToReadList next = addToRead(list, entry);
    added = next.size() > list.size();
    id = entry.id;
    if (!added) {
      for (const auto& e : list)
        if ((entry.bookId && e.bookId == entry.bookId) || isSameBook(e.title, e.author, entry.title, entry.author)) id = e.id;
    }
    return next;
  });
  return {{"added", added}, {"id", id}};
}

std::string requiredTitle(const Json& args) {
  std::string title = trimSpace(arg<std::string>(args, "title"));
  if (title.empty()) throw CommandError("Please give the book’s title.");
  return title;
}

}  // namespace

void registerToReadCommands(Core& core) {
  auto& c = core.commands();

  // A book the reader does not own yet: completed from the catalogue first (a failure leaves it as given).
  c.addAsync("toread.add", [&core](const Json& args, Reply reply) {
    ToReadEntry entry = newToReadEntry(core.now(), requiredTitle(args), argOr<std::string>(args, "author", ""),
                                       argOr<std::string>(args, "note", ""));
    entry.reason = trimSpace(argOr<std::string>(args, "reason", ""));
    auto catalogue = std::make_shared<OpenLibraryClient>(OpenLibraryClient::fromSettings(core.db(), core.cloudHttp()));
    core.background().run([&core, catalogue, entry = std::move(entry), reply = std::move(reply)]() mutable {
      if (auto details = catalogue->bookDetails(entry.title, entry.author)) {
        if (entry.author.empty()) entry.author = trimSpace(details->author);
        entry.coverUrl = details->coverUrl;
        if (details->printPages) entry.printPages = static_cast<double>(*details->printPages);
        entry.subjects = details->subjects;
      }
      core.loop().post([&core, entry = std::move(entry), reply = std::move(reply)] {
        try {
          reply({true, addEntry(core, entry), ""});
        } catch (const std::exception& e) {
          reply({false, nullptr, e.what()});
        }
      });
    });
  });

  c.add("toread.addBook", [&core](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    auto rows = core.db().select("SELECT title, author FROM books WHERE id = $1 AND deleted_at IS NULL", {bookId});
    if (rows.empty()) throw CommandError("That book is no longer in your library.");
    ToReadEntry entry = newToReadEntry(core.now(), rows[0].value("title", ""),
                                       rows[0]["author"].is_string() ? rows[0]["author"].get<std::string>() : "");
    if (entry.title.empty()) entry.title = "Untitled";
    entry.bookId = bookId;
    return addEntry(core, entry);
  });

  c.add("toread.remove", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id");
    change(core, [&](const ToReadList& list) { return removeFromToRead(list, id); });
    return true;
  });
  c.add("toread.removeBook", [&core](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    change(core, [&](const ToReadList& list) { return removeBookFromToRead(list, bookId); });
    return true;
  });
  c.add("toread.moveToTop", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id");
    change(core, [&](const ToReadList& list) { return moveToTop(list, id); });
    return true;
  });
  c.add("toread.reorder", [&core](const Json& args) -> Json {
    auto ids = arg<std::vector<std::string>>(args, "ids");
    change(core, [&](const ToReadList& list) { return reorderToRead(list, ids); });
    return true;
  });
  c.add("toread.setNote", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id"), note = arg<std::string>(args, "note");
    change(core, [&](const ToReadList& list) { return setNote(list, id, note); });
    return true;
  });
  c.add("toread.link", [&core](const Json& args) -> Json {
    std::string id = arg<std::string>(args, "id"), bookId = arg<std::string>(args, "bookId");
    if (core.db().select("SELECT 1 FROM books WHERE id = $1 AND deleted_at IS NULL", {bookId}).empty())
      throw CommandError("That book is no longer in your library.");
    change(core, [&](const ToReadList& list) { return linkEntry(list, id, bookId); });
    return true;
  });
  c.add("toread.applyOrder", [&core](const Json& args) -> Json {
    std::vector<OrderItem> order;
    for (const auto& item : arg<Json>(args, "order")) {
      if (item.is_object() && item.contains("id") && item["id"].is_string())
        order.push_back({item["id"].get<std::string>(), item.value("reason", "")});
    }
    change(core, [&](const ToReadList& list) { return applyOrder(list, order); });
    return true;
  });

  c.add("toread.history", [&core](const Json&) -> Json { return historyJson(readReadingHistory(core.db())); });

  c.addAsync("toread.questions", [&core](const Json& args, Reply reply) {
    int minimum = static_cast<int>(argOr<int64_t>(args, "minimum", 3));
    int maximum = static_cast<int>(argOr<int64_t>(args, "maximum", 5));
    auto asked = argOr<std::vector<std::string>>(args, "asked", {});
    auto answers = answersOf(args);
    for (const auto& a : answers) asked.push_back(a.question);
    ListContext context = listContext(core.db());
    askAi(core, questionsRequest(context.lines, context.history, minimum, maximum, answers),
          [asked, maximum](const Json& answer) {
            Json out = Json::array();
            for (const auto& q : acceptQuestions(answer, asked, maximum))
              out.push_back({{"question", q.question}, {"options", q.options}});
            return Json{{"questions", out}};
          },
          std::move(reply));
  });

  c.addAsync("toread.order", [&core](const Json& args, Reply reply) {
    ListContext context = listContext(core.db());
    askAi(core, orderRequest(context.lines, context.history, answersOf(args)),
          [list = context.list](const Json& answer) {
            OrderAnswer accepted = acceptOrder(answer, list);
            Json order = Json::array();
            for (const auto& e : applyOrder(list, accepted.order)) order.push_back({{"id", e.id}, {"reason", e.reason}});
            return Json{{"summary", accepted.summary}, {"order", order}};
          },
          std::move(reply));
  });

  c.addAsync("toread.suggest", [&core](const Json& args, Reply reply) {
    ListContext context = listContext(core.db());
    askAi(core, suggestionsRequest(argOr<std::string>(args, "lookingFor", ""), context.lines, context.history),
          [](const Json& answer) {
            Json out = Json::array();
            for (const auto& s : acceptSuggestions(answer))
              out.push_back({{"title", s.title}, {"author", s.author}, {"why", s.why}});
            return Json{{"suggestions", out}};
          },
          std::move(reply));
  });
}

}  // namespace tomelin::service
