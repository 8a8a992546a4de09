// Study plans as core commands ("study.…"). Times go out as ISO text; "now" may be handed in (Unix ms)
// so that a dialog keeps the moment it opened.
#include <cmath>
#include <mutex>
#include <set>

#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/ids.h"
#include "core/store/settings.h"
#include "core/study/focus_playlist.h"
#include "core/study/reminder_agent.h"
#include "core/study/study_plan.h"

namespace tomelin::service {
namespace {

using namespace study;

int64_t nowOf(Core& core, const Json& args) {
  if (args.is_object() && args.contains("now") && args["now"].is_number()) return args["now"].get<int64_t>();
  return core.clock().nowMs();
}

int64_t timeOf(Core& core, const std::string& iso) { return store::parseIso(iso, core.clock().zone()).value_or(0); }

int minutesArg(const Json& args, const char* name) {
  double m = arg<double>(args, name);
  if (!(m >= 1 && m <= 600)) throw CommandError("A study session lasts from 1 to 600 minutes");
  return static_cast<int>(std::lround(m));
}

Json bookRow(Core& core, const std::string& bookId) {
  auto rows = core.db().select("SELECT id, title, finished_at FROM books WHERE id = $1 AND deleted_at IS NULL", {bookId});
  if (rows.empty()) throw CommandError("This book is no longer in the library");
  return rows[0];
}

// An open session with what the screens show of it at `now`.
Json sessionView(Core& core, const StudyPlan& plan, const StudySession& s, int64_t now) {
  Json j = sessionToJson(s);
  int64_t at = timeOf(core, s.at);
  j["ownMinutes"] = s.minutes ? Json(*s.minutes) : Json();
  j["minutes"] = effectiveMinutes(plan, s);
  j["lengthText"] = lengthText(effectiveMinutes(plan, s));
  j["due"] = at <= now;
  j["dueIn"] = dueInText(at, now);
  j["overdue"] = overdueText(at, now);
  return j;
}

Json planView(Core& core, const StudyPlan& plan, int64_t now) {
  Json open = Json::array();
  for (const auto& s : openSessions(plan)) open.push_back(sessionView(core, plan, s, now));
  int done = 0;
  for (const auto& s : plan.sessions) done += s.doneAt ? 1 : 0;
  return {{"plan", planToJson(plan)}, {"open", open}, {"doneCount", done}};
}

}  // namespace

void registerStudyCommands(Core& core) {
  auto& c = core.commands();
  const store::TimeZone& zone = core.clock().zone();

  // What the study schedule dialog shows for a book: its plan, the open sessions, and the suggested
  // reviews that are not planned yet, counted from its finish or from now.
  c.add("study.schedule", [&core, &zone](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    int64_t now = nowOf(core, args);
    Json book = bookRow(core, bookId);
    StudyPlan plan = loadPlan(core.db(), bookId, zone);
    Json view = planView(core, plan, now);
    std::optional<int64_t> finished;
    if (book["finished_at"].is_string()) finished = store::parseIso(book["finished_at"].get<std::string>(), zone);
    auto suggestions = suggestReviews(finished, argOr<std::string>(args, "time", kDefaultStudyTime), now, zone);
    std::set<std::string> planned;
    for (const auto& s : openSessions(plan)) planned.insert(s.at);
    Json reviews = Json::array();
    for (const auto& r : suggestions.reviews) {
      std::string at = store::isoFromMs(r.at);
      if (planned.count(at)) continue;
      reviews.push_back({{"label", r.label}, {"days", r.days}, {"at", at}});
    }
    view["book"] = {{"id", bookId}, {"title", book["title"]}, {"finishedAt", book["finished_at"]}};
    view["firstPlan"] = view["open"].empty();
    view["fromFinish"] = suggestions.fromFinish;
    view["suggestions"] = reviews;
    view["now"] = now;
    // The finished book's place among the finished books, and how long it took from its start.
    auto others = core.db().select(
        "SELECT COUNT(*) AS n FROM books WHERE deleted_at IS NULL AND finished_at IS NOT NULL AND id <> $1", {bookId});
    view["finishedOrdinal"] = 1 + others[0]["n"].get<int64_t>();
    auto started = core.db().select("SELECT value FROM settings WHERE key = $1", {"book_started:" + bookId});
    Json startedAt = !started.empty() && started[0]["value"].is_string() && !started[0]["value"].get<std::string>().empty()
                         ? started[0]["value"]
                         : Json();
    view["startedAt"] = startedAt;
    view["readDays"] = startedAt.is_string() && book["finished_at"].is_string()
                           ? Json(store::dayCount(startedAt.get<std::string>(), book["finished_at"].get<std::string>(), zone))
                           : Json();
    return view;
  });

  // "Save schedule": adds the new study times, sets maintenance and the default length, and marks the added
  // sessions for the calendar when asked. Answers the plan and each added session with its calendar link.
  c.add("study.save", [&core, &zone](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    Json book = bookRow(core, bookId);
    StudyPlan plan = loadPlan(core.db(), bookId, zone);
    std::vector<NewStudyTime> items;
    for (const Json& item : argOr<Json>(args, "items", Json::array())) {
      auto at = item.is_object() && item.value("at", Json()).is_string()
                    ? store::parseIso(item["at"].get<std::string>(), zone)
                    : std::nullopt;
      if (!at) throw CommandError("A study time could not be read");
      NewStudyTime t{*at, item.value("label", std::string("Study")), std::nullopt};
      if (item.contains("minutes") && !item["minutes"].is_null()) t.minutes = minutesArg(item, "minutes");
      items.push_back(std::move(t));
    }
    Json months = argOr<Json>(args, "maintenanceMonths", Json());
    if (months.is_null()) plan.maintenanceMonths.reset();
    else if (months.is_number() && months.get<double>() >= 1 && months.get<double>() <= 24)
      plan.maintenanceMonths = static_cast<int>(std::lround(months.get<double>()));
    else throw CommandError("Maintenance comes back every 1 to 24 months");
    if (args.contains("minutes")) plan.minutes = minutesArg(args, "minutes");
    auto added = addSessions(plan, items, store::randomUuid);
    bool calendar = argOr<bool>(args, "calendar", false);
    if (calendar) {
      for (auto& s : plan.sessions)
        for (const auto& a : added)
          if (s.id == a.id) s.calendar = true;
    }
    savePlan(core.db(), bookId, plan, core.now());
    Json out = Json::array();
    std::string title = book["title"].is_string() ? book["title"].get<std::string>() : "";
    for (const auto& a : added)
      out.push_back({{"id", a.id}, {"label", a.label}, {"at", a.at},
                     {"link", calendarLink(title, a, effectiveMinutes(plan, a))}});
    return {{"plan", planToJson(plan)}, {"added", out}};
  });

  c.add("study.setMinutes", [&core, &zone](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    StudyPlan plan = loadPlan(core.db(), bookId, zone);
    setSessionMinutes(plan, arg<std::string>(args, "sessionId"), minutesArg(args, "minutes"));
    savePlan(core.db(), bookId, plan, core.now());
    return planView(core, plan, nowOf(core, args));
  });

  c.add("study.remove", [&core, &zone](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    StudyPlan plan = loadPlan(core.db(), bookId, zone);
    removeSession(plan, arg<std::string>(args, "sessionId"));
    savePlan(core.db(), bookId, plan, core.now());
    return planView(core, plan, nowOf(core, args));
  });

  // The "📅" of a planned session: remembers that its calendar page was opened and answers its link.
  c.add("study.calendar", [&core, &zone](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId"), sessionId = arg<std::string>(args, "sessionId");
    Json book = bookRow(core, bookId);
    StudyPlan plan = loadPlan(core.db(), bookId, zone);
    for (auto& s : plan.sessions) {
      if (s.id != sessionId) continue;
      s.calendar = true;
      savePlan(core.db(), bookId, plan, core.now());
      return {{"link", calendarLink(book["title"].is_string() ? book["title"].get<std::string>() : "", s,
                                    effectiveMinutes(plan, s))},
              {"view", planView(core, plan, nowOf(core, args))}};
    }
    throw CommandError("This study time is no longer planned");
  });

  // "Mark as studied": the next session is done; answers the session that follows, if any.
  c.add("study.complete", [&core, &zone](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    StudyPlan plan = loadPlan(core.db(), bookId, zone);
    if (!completeNext(plan, core.clock().nowMs(), zone, store::randomUuid))
      throw CommandError("No study session is planned for this book");
    savePlan(core.db(), bookId, plan, core.now());
    auto next = nextSession(plan);
    return {{"next", next ? sessionToJson(*next) : Json()}, {"plan", planToJson(plan)}};
  });

  // The books with a plan, each with its next session as the library and the notices show it.
  c.add("study.books", [&core, &zone](const Json& args) -> Json {
    int64_t now = nowOf(core, args);
    Json out = Json::array();
    for (const auto& book : studyBooks(core.db(), zone)) {
      auto next = nextSession(book.plan);
      Json ids = Json::array();
      for (const auto& s : book.plan.sessions) ids.push_back(s.id);
      out.push_back({{"id", book.id},
                     {"title", book.title},
                     {"sessionIds", ids},
                     {"next", next ? sessionView(core, book.plan, *next, now) : Json()}});
    }
    return out;
  });

  // The reminder agent: stores the list and schedules the check run at each upcoming study time.
  // It runs `systemctl --user` and waits for it, so it runs as a background job, never holding up the
  // core's other commands (the library's first calls among them). One registration at a time.
  c.addAsync("sync_study_reminders", [&core](const Json& args, Reply reply) {
    Json list = arg<Json>(args, "reminders");
    if (!list.is_array()) throw CommandError("Invalid argument: reminders");
    core.background().run([&core, list = std::move(list), reply = std::move(reply)] {
      static SystemctlUserTimers timers;
      static std::mutex registering;
      std::lock_guard lock(registering);
      ReminderAgent agent;
      agent.folder = core.dataFolder();
      agent.timers = &timers;
      agent.now = [&core] { return core.clock().nowMs(); };
      agent.programPath = desktopProgramPath;
      try {
        if (auto failed = registerReminders(agent, list)) reply({false, nullptr, *failed});
        else reply({true, nullptr, ""});
      } catch (const std::exception& e) {
        reply({false, nullptr, e.what()});
      }
    });
  });

  // The focus playlist: the saved link with the page it opens, and saving a new one.
  c.add("focus.playlist", [&core](const Json&) -> Json {
    auto link = store::getSetting(core.db(), "focus_playlist");
    auto playlist = link ? focusPlaylistFromLink(*link) : std::nullopt;
    if (!playlist) return nullptr;
    return {{"link", *link}, {"kind", playlist->kind}, {"siteUrl", playlist->siteUrl}};
  });
  c.add("focus.savePlaylist", [&core](const Json& args) -> Json {
    std::string link = arg<std::string>(args, "link");
    auto playlist = focusPlaylistFromLink(link);
    if (!playlist)
      throw CommandError("Paste the link to a YouTube playlist or video (youtube.com, music.youtube.com or youtu.be).");
    size_t a = link.find_first_not_of(" \t\r\n"), b = link.find_last_not_of(" \t\r\n");
    std::string trimmed = link.substr(a, b - a + 1);
    store::putSetting(core.db(), "focus_playlist", trimmed, core.now());
    return {{"link", trimmed}, {"kind", playlist->kind}, {"siteUrl", playlist->siteUrl}};
  });

  // The list handed to the reminder agent (sync_study_reminders).
  c.add("study.reminders", [&core, &zone](const Json&) -> Json {
    Json out = Json::array();
    for (const auto& r : reminderList(studyBooks(core.db(), zone), zone)) out.push_back(reminderToJson(r));
    return out;
  });
}

}  // namespace tomelin::service
