// Mastery as core commands. The reader page gives the book's chapter starts and page texts; the Book Map,
// the goal and teach-backs are kept here. Every change of a book's state is announced as the event
// "mastery-changed" {bookId}, so the Mastery screen, the goal view and the reader's goal button reload.
//   mastery.view          {bookId, chapterStarts?, totalPages?, currentPage?}   state, spans, counts, ideas for you
//   mastery.findChapter   {bookId, chapterStarts, totalPages, label, page}      the span a finished chapter means
//   mastery.mapChapter    {bookId, title, span, pages}    the new state (one request per chapter at a time)
//   mastery.teachback     {bookId, title, span, explanation}   the stored teach-back
//   mastery.setGoal       {bookId, goal, vision?}         vision missing = kept
//   mastery.skipGoal      {bookId}
//   mastery.askGoal       {bookId}                        {ask, note}: the goal prompt, filled with the To Read note
//   mastery.goalView      {bookId, currentPage}           what "Why you're reading this" shows
//   mastery.settings / mastery.saveSetting {key, on}      the "While reading" switches and notebook links
//   mastery.saveNotebook  {bookId, link} / mastery.forgetNotebook {bookId}
#include <iostream>

#include "core/library/to_read.h"
#include "core/library/view/covers.h"
#include "core/library/view/library_view.h"
#include "core/library/view/reading.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/settings.h"
#include "core/study/ai_gateway.h"
#include "core/study/mastery.h"
#include "core/study/retain_store.h"
#include "core/sync/account.h"

namespace tomelin::service {

namespace {

using namespace tomelin::study;

// Thrown as the command's error when checkNotebookLink gives none, for example for an http
// address.
constexpr const char* kBadLink =
    "That doesn’t look like a web link. Copy it from your browser’s address bar while the notebook is open.";

// Reads the chapter starts leniently: an entry without a numeric startPage is skipped, and a
// fraction is cut off, so 12.7 becomes 12. Sorting, range checks and the fallback to page spans
// are left to chapterSpans, which also handles a missing list.
std::vector<ChapterSpan> spansOf(const Json& args) {
  std::vector<ChapterStart> starts;
  if (args.contains("chapterStarts") && args["chapterStarts"].is_array())
    for (const auto& c : args["chapterStarts"])
      if (c.is_object() && c.contains("startPage") && c["startPage"].is_number())
        starts.push_back({c.value("label", std::string()), static_cast<int64_t>(c["startPage"].get<double>())});
  return chapterSpans(starts, argOr<int64_t>(args, "totalPages", 0));
}

// Unlike spansOf, this refuses bad input, since the span decides which chapter record is written.
// Missing pages default to 0 and fail the check; 4 to 4 is a valid chapter of one page, 4 to 3 is
// not.
ChapterSpan spanArg(const Json& args) {
  Json s = arg<Json>(args, "span");
  if (!s.is_object()) throw CommandError("Invalid argument: span");
  ChapterSpan span{s.value("label", std::string()), s.value("startPage", int64_t{0}), s.value("endPage", int64_t{0})};
  if (span.startPage < 1 || span.endPage < span.startPage) throw CommandError("Invalid argument: span");
  return span;
}

// Adds the key under which the state files the chapter, so a screen can match a span with its
// record without building the key itself.
Json spanJson(const ChapterSpan& s) {
  return {{"label", s.label}, {"startPage", s.startPage}, {"endPage", s.endPage}, {"key", chapterKey(s.startPage)}};
}

// One set for the whole process, created on first use and shared by the mapping command and the
// view. It is not stored, so after a restart no chapter counts as being mapped.
MappingInFlight& inFlight() {
  static MappingInFlight flight;
  return flight;
}

// Mapping also calls this when no state was written, at its start and after a failure, because the
// view's `mapping` flag comes from memory and screens would otherwise keep showing the old one.
void announce(Core& core, const std::string& bookId) { core.events().publish("mastery-changed", {{"bookId", bookId}}); }

// The write comes first, so a screen that reloads on the event reads the new state. If the update
// throws, nothing is announced.
Json updateAndAnnounce(Core& core, const std::string& bookId, const std::function<void(Json&)>& change) {
  Json state = updateMasteryState(core.db(), bookId, change, core.now());
  announce(core, bookId);
  return state;
}

// The access token is fetched through the callback when the gateway asks for it, and is none
// without a session. The callback keeps a reference to the core, which must outlive the gateway.
AiGateway gatewayOf(Core& core) {
  return AiGateway(core.account().config(),
                   [&core]() -> std::optional<std::string> {
                     auto session = core.account().session();
                     return session ? std::optional(session->accessToken) : std::nullopt;
                   },
                   core.cloudHttp());
}

// A missing or malformed setting counts as no links, so callers can index the result by book id
// without checking it.
Json notebooks(Core& core) {
  Json stored = store::getJsonSetting(core.db(), "study_notebooks");
  return stored.is_object() ? stored : Json::object();
}

}  // namespace

// Registers the handlers, which hold the core by reference, so it must outlive them. The plain
// commands read or change the settings and answer directly. The two AI commands work in three
// steps: arguments are checked and inputs collected, the request runs in the background, and its
// result is posted back to the loop, where the state is written and the reply given. State may
// change while a request runs, so results are applied through updateMasteryState, which reads it
// afresh, and never by writing back the earlier copy.
void registerMasteryCommands(Core& core) {
  auto& c = core.commands();

  c.add("mastery.view", [&core](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    Json state = loadMasteryState(core.db(), bookId);
    int64_t current = argOr<int64_t>(args, "currentPage", 0);
    std::vector<ChapterSpan> spans = spansOf(args);
    Json list = Json::array();
    int64_t mapped = 0;
    for (const auto& s : spans) {
      Json item = spanJson(s);
      // value() returns a new object here, not a reference into the state; binding it to a const
      // reference keeps it alive for the rest of this pass.
      const Json& record = state["chapters"].value(chapterKey(s.startPage), Json::object());
      // A record alone does not mean mapped, since storing a teach-back can create one. Only a
      // text in mappedAt counts.
      bool isMapped = record.is_object() && record.contains("mappedAt") && record["mappedAt"].is_string();
      mapped += isMapped;
      item["mapped"] = isMapped;
      item["mapping"] = inFlight().contains(MappingInFlight::key(bookId, s.startPage));
      // With the reader on page 10, a chapter of pages 4 to 9 has ended and one of pages 10 to 15
      // is being read. Without currentPage the value is 0 and neither flag is set for any chapter.
      item["ended"] = s.endPage < current;
      item["reading"] = s.startPage <= current && current <= s.endPage;
      item["ideas"] = chapterIdeas(state, chapterKey(s.startPage));
      if (record.is_object() && record.contains("teachback") && record["teachback"].is_object()) {
        item["teachback"] = record["teachback"];
        // The colour is worked out from the score on each view and is not part of the stored
        // teach-back; a record without a score is coloured as 0.
        item["colour"] = scoreColour(record["teachback"].value("score", 0.0));
      }
      list.push_back(item);
    }
    Json waiting = Json::array();
    // Waiting is decided from the stored state alone, so a chapter whose mapping is still running
    // is listed here as well as having `mapping` set above.
    for (const auto& s : chaptersWaiting(spans, state, current)) waiting.push_back(spanJson(s));
    return {{"state", state}, {"spans", list}, {"mapped", mapped}, {"waiting", waiting},
            {"ideaCount", state["ideas"].size()}, {"forYou", ideasForYou(state, current)}};
  });

  // `page` is the page before the current screen, not the one now shown. The answer is null when
  // neither the label nor the page leads to a span.
  c.add("mastery.findChapter", [](const Json& args) -> Json {
    auto span = finishedSpan(spansOf(args), arg<std::string>(args, "label"), arg<int64_t>(args, "page"));
    return span ? spanJson(*span) : Json();
  });

  // Maps one chapter. The key taken from the in-flight set must be given back once the work ends,
  // whether it succeeded or failed, or the chapter could not be asked for again until a restart.
  c.addAsync("mastery.mapChapter", [&core](const Json& args, Reply reply) {
    std::string bookId = arg<std::string>(args, "bookId"), title = argOr<std::string>(args, "title", "");
    // Checked before the key is taken, so a refused span leaves nothing in flight.
    ChapterSpan span = spanArg(args);
    std::string key = MappingInFlight::key(bookId, span.startPage);
    // A second call for the same chapter does not wait for the first. It gets the state as it is
    // now, as a success, and the screens hear of the result through the event.
    if (!inFlight().begin(key)) {
      reply({true, loadMasteryState(core.db(), bookId), ""});
      return;
    }
    std::vector<PageText> pages;
    if (args.contains("pages") && args["pages"].is_array())
      for (const auto& p : args["pages"])
        if (p.is_object()) pages.push_back({p.value("page", int64_t{0}), p.value("text", std::string())});
    std::string text = chapterText(span, pages);
    // Shared by the empty chapter and the answered request. It is copied into the jobs below and
    // outlives this call, so it holds the book id and span by value. The time is read when the
    // answer is stored, not when it was asked for.
    auto store = [&core, bookId, span](const std::optional<Json>& answer) {
      return updateAndAnnounce(core, bookId, [&](Json& state) { applyChapterMap(state, span, answer, newIdeaId, core.now()); });
    };
    if (text.empty()) {
      // Nothing to read in it: marked mapped and empty without a request.
      Json state = store(std::nullopt);
      inFlight().end(key);
      reply({true, state, ""});
      return;
    }
    announce(core, bookId);  // the chapter shows as being mapped
    // This copy only feeds the prompt with the goal, core message and ideas so far. It is not
    // written back, so a goal set during the request survives.
    Json before = loadMasteryState(core.db(), bookId);
    core.background().run([&core, reply, key, bookId, title, span, text, before, store] {
      try {
        // MasteryAi keeps only a reference, so the gateway needs a name and must live until the
        // call returns.
        AiGateway gateway = gatewayOf(core);
        // A refusal gives none here without throwing, and is then stored as a mapped chapter
        // without ideas. Other failures throw and leave the state as it was.
        auto answer = MasteryAi{gateway}.mapChapter(title, before, span, text);
        core.loop().post([&core, reply, key, bookId, answer, store] {
          try {
            Json state = store(answer);
            inFlight().end(key);
            reply({true, state, ""});
          } catch (const std::exception& e) {
            // Released before the event, so that screens reloading on it no longer see the chapter
            // as being mapped.
            inFlight().end(key);
            announce(core, bookId);
            reply({false, nullptr, e.what()});
          }
        });
      } catch (const std::exception& e) {
        // The text is copied because the exception is gone by the time the posted function runs.
        std::string error = e.what();
        core.loop().post([&core, reply, key, bookId, error] {
          inFlight().end(key);
          announce(core, bookId);
          reply({false, nullptr, error});
        });
      }
    });
  });

  // Scores an explanation against the chapter's ideas as they stand at the time of asking, then
  // stores the result in the chapter's record. Nothing is stored or announced when the request
  // fails.
  c.addAsync("mastery.teachback", [&core](const Json& args, Reply reply) {
    std::string bookId = arg<std::string>(args, "bookId"), title = argOr<std::string>(args, "title", "");
    std::string explanation = arg<std::string>(args, "explanation");
    ChapterSpan span = spanArg(args);
    Json ideas = chapterIdeas(loadMasteryState(core.db(), bookId), chapterKey(span.startPage));
    // Without ideas there is nothing to score against, so the command stops before any request is
    // made.
    if (ideas.empty()) throw CommandError("This chapter has no key ideas on the map yet.");
    // Taken before the request, so the time passed on for the teach-back is when the reader handed
    // it in, not when the answer came.
    std::string now = core.now();
    core.background().run([&core, reply, bookId, title, span, ideas, explanation, now] {
      try {
        AiGateway gateway = gatewayOf(core);
        Json teachback = MasteryAi{gateway}.teachback(title, span, ideas, explanation, now);
        core.loop().post([&core, reply, bookId, span, teachback] {
          try {
            updateAndAnnounce(core, bookId, [&](Json& state) {
              // Indexing creates a null entry when the chapter has no record, which the next line
              // turns into an object. An existing record keeps its other fields, mappedAt among
              // them, and only the earlier teach-back is replaced.
              Json& record = state["chapters"][chapterKey(span.startPage)];
              if (!record.is_object()) record = Json::object();
              record["teachback"] = teachback;
            });
            // The colour goes into a copy for the reply, so the stored teach-back stays without
            // it. A score of 72, for instance, answers with "amber".
            Json answer = teachback;
            answer["colour"] = scoreColour(teachback["score"].get<double>());
            reply({true, answer, ""});
          } catch (const std::exception& e) {
            reply({false, nullptr, e.what()});
          }
        });
      } catch (const std::exception& e) {
        std::string error = e.what();
        core.loop().post([reply, error] { reply({false, nullptr, error}); });
      }
    });
  });

  c.add("mastery.setGoal", [&core](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    std::optional<std::string> vision;
    // Three cases are kept apart: no `vision` keeps the old one, a text replaces it, and null or
    // another type becomes an empty text, which clears it.
    if (args.contains("vision")) vision = args["vision"].is_string() ? args["vision"].get<std::string>() : "";
    Json state = setMasteryGoal(core.db(), bookId, argOr<std::string>(args, "goal", ""), vision, core.now());
    announce(core, bookId);
    // The goal is already stored and announced here, so a failed copy to the To Read note is
    // logged and does not fail the command. The goal is taken from the state because a blank
    // argument leaves the old one in place.
    if (state["goal"].is_string()) try {
        library::copyGoalToNotes(core.db(), bookId, state["goal"], core.now());
      } catch (const std::exception& e) {
        std::cerr << "Could not update the To Read note: " << e.what() << "\n";
      }
    return state;
  });

  // Once goalAskedAt is set, mastery.askGoal no longer asks for this book, although it still has
  // no goal.
  c.add("mastery.skipGoal", [&core](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    Json state = skipMasteryGoal(core.db(), bookId, core.now());
    announce(core, bookId);
    return state;
  });

  c.add("mastery.askGoal", [&core](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    Json state = loadMasteryState(core.db(), bookId);
    // Asks only while the retain switch is on and the book has neither a goal nor an earlier
    // prompt. The note stays empty when there is nothing to ask; otherwise the first non-empty
    // note for the book fills it.
    bool ask = retainIsOn(core.db()) && state["goal"].is_null() && state["goalAskedAt"].is_null();
    std::string note;
    if (ask)
      for (const auto& entry : library::loadToRead(core.db()))
        if (entry.bookId == bookId && !entry.note.empty()) {
          note = entry.note;
          break;
        }
    return {{"ask", ask}, {"note", note}};
  });

  c.add("mastery.goalView", [&core](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    Json state = loadMasteryState(core.db(), bookId);
    // The cover is tested inside the query, so its data is not loaded just to learn whether it
    // exists. An unknown book gives no row and leads to the blank defaults below.
    auto books = core.db().select(
        "SELECT title, author, total_pages, updated_at, cover_data IS NOT NULL AND cover_data != '' AS has_cover "
        "FROM books WHERE id = $1",
        {bookId});
    Json book = books.empty() ? Json::object() : books[0];
    auto highlights = core.db().select(
        "SELECT text, page FROM highlights WHERE book_id = $1 AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1",
        {bookId});
    std::string startedAgo;
    const store::TimeZone& zone = core.clock().zone();
    // Stays blank when the start was never recorded, is empty or cannot be parsed.
    if (auto started = store::getSetting(core.db(), library::bookStartedKey(bookId)); started && !started->empty())
      if (auto ms = store::parseIso(*started, zone)) startedAgo = library::startedAgoText(*ms, core.clock().nowMs(), zone);
    bool hasCover = book.value("has_cover", Json(0)) == Json(1);
    // The defaults are Json values so that a NULL title or author passes through as null; asking
    // for a string would throw on it.
    return {{"title", book.value("title", Json(""))},
            {"author", book.value("author", Json(""))},
            {"totalPages", book.value("total_pages", Json())},
            {"coverUrl", hasCover ? Json(library::coverAddress(bookId, book.value("updated_at", std::string()))) : Json()},
            {"goal", state["goal"]},
            {"vision", state["vision"]},
            {"startedAgo", startedAgo},
            {"forYou", ideasForYou(state, argOr<int64_t>(args, "currentPage", 1))},
            {"highlight", highlights.empty() ? Json() : highlights[0]},
            {"retainOn", retainIsOn(core.db())}};
  });

  c.add("mastery.settings", [&core](const Json&) -> Json {
    return {{"bookMapCard", store::getBoolSetting(core.db(), "chapter_book_map_card")},
            {"studyReminder", store::getBoolSetting(core.db(), "chapter_study_reminder")},
            {"notebooks", notebooks(core)},
            {"notebookHome", kNotebookHome}};
  });

  c.add("mastery.saveSetting", [&core](const Json& args) -> Json {
    std::string key = arg<std::string>(args, "key");
    // Only the two switches read by mastery.settings are accepted. Without this check a caller
    // could overwrite any setting, including a book's stored state.
    if (key != "chapter_book_map_card" && key != "chapter_study_reminder") throw CommandError("Unknown setting: " + key);
    store::putBoolSetting(core.db(), key, arg<bool>(args, "on"), core.now());
    return true;
  });

  c.add("mastery.saveNotebook", [&core](const Json& args) -> Json {
    auto link = checkNotebookLink(arg<std::string>(args, "link"));
    if (!link) throw CommandError(kBadLink);
    // The links of all books share one setting, so the whole object is read, changed and written
    // back to keep the other books' links. The reply is the stored form, which may differ from
    // what was typed.
    Json all = notebooks(core);
    all[arg<std::string>(args, "bookId")] = *link;
    store::putSetting(core.db(), "study_notebooks", all.dump(), core.now());
    return *link;
  });

  c.add("mastery.forgetNotebook", [&core](const Json& args) -> Json {
    Json all = notebooks(core);
    // Erasing a book without a link changes nothing, so the command succeeds in that case too.
    all.erase(arg<std::string>(args, "bookId"));
    store::putSetting(core.db(), "study_notebooks", all.dump(), core.now());
    return true;
  });
}

}  // namespace tomelin::service
