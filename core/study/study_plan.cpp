/*
 * Turns a book's stored JSON into a plan of study sessions, changes that plan in memory, and
 * derives reminders, calendar links and short texts from it. Session times are written as UTC ISO
 * texts of one fixed shape, so plain text comparison puts them in time order; sorting, the
 * duplicate check and the choice of the next session rest on that. A session is open while it has
 * no `doneAt`, and the open ones drive completion and reminders. The operations on a plan do not
 * store it, so a change lasts only if savePlan follows.
 */
#include "core/study/study_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/store/days.h"
#include "core/store/settings.h"
#include "core/store/store.h"

namespace tomelin::study {

namespace {

// Each offset counts from the base date, not from the previous review: base 10 March gives 11, 13,
// 17 March and so on. The position sets the number in "Review <n>", so inserting a value renumbers
// the later ones.
constexpr int kReviewOffsets[] = {1, 3, 7, 14, 30, 60, 120, 240};
constexpr int64_t kMinuteMs = 60'000;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1 to 12, because it indexes the table unchecked.
int daysIn(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Serves minutes and months alike. The range is tested before rounding, so 44.6 becomes 45 but
// 600.4 is refused with an upper limit of 600.
std::optional<int> minutesIn(const Json& value, int low, int high) {
  if (!value.is_number()) return std::nullopt;
  double v = value.get<double>();
  // NaN would pass both comparisons, so the finite test has to stay ahead of lround.
  if (!std::isfinite(v) || v < low || v > high) return std::nullopt;
  return static_cast<int>(std::lround(v));
}

void sortSessions(StudyPlan& plan) {
  // Stable, so sessions at the same time keep their order in the plan, which decides which of them
  // is next.
  std::stable_sort(plan.sessions.begin(), plan.sessions.end(),
                   [](const StudySession& a, const StudySession& b) { return a.at < b.at; });
}

// Form encoding: letters, digits and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string formEncode(const std::string& text) {
  std::string out;
  // Bytes are taken as unsigned because isalnum may not be given a negative value and "%02X" must
  // print two digits; a UTF-8 "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string utcCompact(int64_t ms) {
  std::string iso = store::isoFromMs(ms);  // 2026-12-15T19:00:00.000Z
  std::string out;
  // The first 19 characters end at the seconds, so milliseconds and "Z" drop off and the "Z" is
  // put back below: 20261215T190000Z.
  for (char c : iso.substr(0, 19))
    if (c != '-' && c != ':') out += c;
  return out + "Z";
}

}  // namespace

// Each field falls back alone, so one bad value does not cost the rest of the plan. A missing key
// reads as null and takes the same path as a value of the wrong type.
StudyPlan planFromJson(const Json& value, const store::TimeZone& zone) {
  StudyPlan plan;
  if (!value.is_object()) return plan;
  if (auto m = minutesIn(value.value("minutes", Json()), 1, 600)) plan.minutes = *m;
  plan.maintenanceMonths = minutesIn(value.value("maintenanceMonths", Json()), 1, 24);
  const Json sessions = value.value("sessions", Json());
  if (sessions.is_array()) {
    for (const Json& s : sessions) {
      // Has to come before the `s["at"]` and `s["id"]` lookups, which on a const object require
      // the key to exist.
      if (!s.is_object() || !s.value("id", Json()).is_string() || !s.value("at", Json()).is_string()) continue;
      auto at = store::parseIso(s["at"].get<std::string>(), zone);
      if (!at) continue;
      StudySession session;
      session.id = s["id"];
      // Rewritten to the common UTC form, otherwise texts with different offsets would sort
      // wrongly: "2026-03-10T18:00:00+01:00" is kept as "2026-03-10T17:00:00.000Z".
      session.at = store::isoFromMs(*at);
      Json label = s.value("label", Json());
      session.label = label.is_string() && !label.get<std::string>().empty() ? label.get<std::string>() : "Study";
      Json done = s.value("doneAt", Json());
      // The text is kept unparsed; its presence alone marks the session as done.
      if (done.is_string()) session.doneAt = done.get<std::string>();
      session.calendar = s.value("calendar", Json()) == true;
      session.minutes = minutesIn(s.value("minutes", Json()), 1, 600);
      plan.sessions.push_back(std::move(session));
    }
  }
  sortSessions(plan);
  return plan;
}

StudyPlan parsePlan(const std::string& text, const store::TimeZone& zone) {
  // With exceptions switched off, bad text parses to a discarded value. That is not an object, so
  // planFromJson answers the default plan.
  return planFromJson(Json::parse(text, nullptr, false), zone);
}

Json sessionToJson(const StudySession& s) {
  Json j = {{"id", s.id}, {"at", s.at}, {"label", s.label}, {"doneAt", s.doneAt ? Json(*s.doneAt) : Json()}};
  // Written only when set; the reader takes a missing key as false here and as "no own length" for
  // the minutes.
  if (s.calendar) j["calendar"] = true;
  if (s.minutes) j["minutes"] = *s.minutes;
  return j;
}

Json planToJson(const StudyPlan& plan) {
  Json sessions = Json::array();
  for (const auto& s : plan.sessions) sessions.push_back(sessionToJson(s));
  return {{"sessions", sessions},
          {"maintenanceMonths", plan.maintenanceMonths ? Json(*plan.maintenanceMonths) : Json()},
          {"minutes", plan.minutes}};
}

// The result holds copies, so changing one leaves the plan as it was. Callers that want to change
// a session look it up again by id.
std::vector<StudySession> openSessions(const StudyPlan& plan) {
  std::vector<StudySession> open;
  for (const auto& s : plan.sessions)
    if (!s.doneAt) open.push_back(s);
  std::stable_sort(open.begin(), open.end(), [](const StudySession& a, const StudySession& b) { return a.at < b.at; });
  return open;
}

std::optional<StudySession> nextSession(const StudyPlan& plan) {
  auto open = openSessions(plan);
  if (open.empty()) return std::nullopt;
  return open.front();
}

int effectiveMinutes(const StudyPlan& plan, const StudySession& session) {
  return session.minutes ? *session.minutes : plan.minutes;
}

// Changing the plan's length also changes every session without its own: with 30 in the plan,
// giving the next session 45 makes those 45 too, while one with its own 90 stays. An unknown id
// changes nothing.
void setSessionMinutes(StudyPlan& plan, const std::string& sessionId, int minutes) {
  auto next = nextSession(plan);
  for (auto& s : plan.sessions) {
    if (s.id != sessionId) continue;
    if (next && next->id == sessionId) {
      plan.minutes = minutes;
      s.minutes.reset();
    } else {
      s.minutes = minutes;
    }
  }
}

TimeOfDay timeOfDay(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  size_t end = text.find_last_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  std::string t = text.substr(start, end - start + 1);
  size_t colon = t.find(':');
  // Also refuses a text without a colon, since npos is neither 1 nor 2.
  if (colon != 1 && colon != 2) return {};
  // Demands exactly two characters after the colon, so "7:5" and "07:30:00" both fall back.
  if (t.size() != colon + 3) return {};
  // Only digits get past this loop, so stoi below cannot throw.
  for (size_t i = 0; i < t.size(); ++i)
    if (i != colon && !std::isdigit(static_cast<unsigned char>(t[i]))) return {};
  int hour = std::stoi(t.substr(0, colon)), minute = std::stoi(t.substr(colon + 1));
  if (hour > 23 || minute > 59) return {};
  return {hour, minute};
}

// Steps by calendar days instead of adding multiples of 24 hours, so 19:00 stays 19:00 across a
// clock change.
int64_t dateAt(int64_t baseMs, int days, TimeOfDay time, const store::TimeZone& zone) {
  std::string day = store::addDays(store::localDay(zone, baseMs), days);
  store::LocalTime local;
  std::sscanf(day.c_str(), "%d-%d-%d", &local.year, &local.month, &local.day);
  local.hour = time.hour;
  local.minute = time.minute;
  return zone.toUtc(local);
}

ReviewSuggestions suggestReviews(std::optional<int64_t> finishedAt, const std::string& time, int64_t nowMs,
                                 const store::TimeZone& zone) {
  TimeOfDay t = timeOfDay(time);
  ReviewSuggestions out;
  // The finish counts only while the first review after it is still ahead; a review falling
  // exactly on now is already too late. Otherwise all offsets count from now.
  out.fromFinish = finishedAt && dateAt(*finishedAt, 1, t, zone) > nowMs;
  out.base = out.fromFinish ? *finishedAt : nowMs;
  int n = 0;
  for (int d : kReviewOffsets)
    out.reviews.push_back({"Review " + std::to_string(++n), d, dateAt(out.base, d, t, zone)});
  return out;
}

int64_t addMonthsClamped(int64_t ms, int months, const store::TimeZone& zone) {
  store::LocalTime t = zone.toLocal(ms);
  // Months counted from year 0 make the year carry over by division: August 2026 plus 6 is 2026 *
  // 12 + 7 + 6 = 24325, which gives year 2027, remainder 1, so February, and day 31 drops to 28.
  int index = t.year * 12 + (t.month - 1) + months;
  store::LocalTime out;
  out.year = index / 12;
  out.month = index % 12 + 1;
  out.day = std::min(t.day, daysIn(out.year, out.month));
  out.hour = t.hour;
  out.minute = t.minute;
  return zone.toUtc(out);
}

std::vector<StudySession> addSessions(StudyPlan& plan, const std::vector<NewStudyTime>& items,
                                      const std::function<std::string()>& makeId) {
  std::set<std::string> taken;
  // Only open sessions block a time, so the time of a finished one can be planned again.
  for (const auto& s : openSessions(plan)) taken.insert(s.at);
  std::vector<StudySession> added;
  for (const auto& item : items) {
    std::string at = store::isoFromMs(item.at);
    // The insert also records the new time, which catches repeats within `items`; no id is drawn
    // for a skipped one.
    if (!taken.insert(at).second) continue;
    StudySession s;
    s.id = makeId();
    s.at = at;
    s.label = item.label.empty() ? "Study" : item.label;
    s.minutes = item.minutes;
    plan.sessions.push_back(s);
    added.push_back(std::move(s));
  }
  sortSessions(plan);
  return added;
}

void removeSession(StudyPlan& plan, const std::string& sessionId) {
  std::erase_if(plan.sessions, [&](const StudySession& s) { return s.id == sessionId; });
}

// A completed maintenance session again leaves nothing open, so it brings the next one as long as
// the months stay set.
bool completeNext(StudyPlan& plan, int64_t nowMs, const store::TimeZone& zone, const std::function<std::string()>& makeId) {
  auto next = nextSession(plan);
  if (!next) return false;
  int64_t completedAt = 0;
  for (auto& s : plan.sessions) {
    // `next` is a copy, so the session itself is found by its id.
    if (s.id != next->id) continue;
    s.doneAt = store::isoFromMs(nowMs);
    completedAt = store::parseIso(s.at, zone).value_or(nowMs);
    break;
  }
  // Must run after `doneAt` is set, or the session just completed would still count as open.
  if (openSessions(plan).empty() && plan.maintenanceMonths) {
    store::LocalTime sessionTime = zone.toLocal(completedAt);
    // The date comes from the completion and the hour from the session: one planned for 19:00 and
    // completed at 09:00 next morning is followed by one at 19:00.
    int64_t today = dateAt(nowMs, 0, {sessionTime.hour, sessionTime.minute}, zone);
    StudySession maintenance;
    maintenance.id = makeId();
    maintenance.at = store::isoFromMs(addMonthsClamped(today, *plan.maintenanceMonths, zone));
    maintenance.label = "Maintenance";
    plan.sessions.push_back(std::move(maintenance));
    sortSessions(plan);
  }
  return true;
}

std::string lengthText(int minutes) {
  if (minutes < 60) return std::to_string(minutes) + " min";
  int h = minutes / 60, m = minutes % 60;
  if (m == 0) return std::to_string(h) + " h";
  return std::to_string(h) + " h " + std::to_string(m) + " min";
}

// Rounds down and shows at most two units; minutes vanish once there is a whole day, so 1 day, 2
// hours and 9 minutes reads "in 1 d 2 h".
std::string dueInText(int64_t atMs, int64_t nowMs) {
  if (atMs <= nowMs) return "due";
  int64_t total = (atMs - nowMs) / kMinuteMs;
  if (total < 1) return "in under a minute";
  int64_t days = total / 1440, hours = (total % 1440) / 60, minutes = total % 60;
  if (days >= 1) return "in " + std::to_string(days) + " d" + (hours ? " " + std::to_string(hours) + " h" : "");
  if (hours >= 1) return "in " + std::to_string(hours) + " h" + (minutes ? " " + std::to_string(minutes) + " min" : "");
  return "in " + std::to_string(minutes) + " min";
}

std::string overdueText(int64_t atMs, int64_t nowMs) {
  // Counts full days of elapsed time, not dates: a session from 19:00 yesterday still gives "" at
  // 10:00 today.
  int64_t days = nowMs > atMs ? (nowMs - atMs) / store::kDayMs : 0;
  if (days < 1) return "";
  if (days == 1) return "since yesterday";
  return "for " + std::to_string(days) + " days";
}

std::string localWallClock(int64_t ms, const store::TimeZone& zone) {
  store::LocalTime t = zone.toLocal(ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// The length comes from `minutes` alone; the session's own is not looked at, so callers pass the
// effective one.
std::string calendarLink(const std::string& title, const StudySession& session, int minutes) {
  int64_t start = store::parseIso(session.at, store::TimeZone("UTC")).value_or(0);
  int64_t end = start + minutes * kMinuteMs;
  return "https://calendar.google.com/calendar/render?action=TEMPLATE&text=" +
         formEncode("Study: " + title + " (" + session.label + ")") + "&dates=" + utcCompact(start) + "/" +
         utcCompact(end) + "&details=" +
         formEncode("Book study session planned in Tomelin. Open Tomelin and choose \"" + title + "\" under Book Study.");
}

// studyBooks spells the same prefix in its SQL, so both must change together.
std::string planKey(const std::string& bookId) { return "book_study:" + bookId; }

StudyPlan loadPlan(store::StoreHandle& db, const std::string& bookId, const store::TimeZone& zone) {
  auto text = store::getSetting(db, planKey(bookId));
  return text ? parsePlan(*text, zone) : StudyPlan{};
}

void savePlan(store::StoreHandle& db, const std::string& bookId, const StudyPlan& plan, const std::string& now) {
  store::putSetting(db, planKey(bookId), planToJson(plan).dump(), now);
}

std::vector<StudyBook> studyBooks(store::StoreHandle& db, const store::TimeZone& zone) {
  std::vector<StudyBook> books;
  // The inner join leaves out books without a stored plan.
  auto rows = db.select(
      "SELECT b.id AS id, b.title AS title, s.value AS plan FROM books b "
      "JOIN settings s ON s.key = 'book_study:' || b.id WHERE b.deleted_at IS NULL ORDER BY b.rowid");
  for (const Json& row : rows) {
    books.push_back({row["id"].get<std::string>(), row["title"].is_string() ? row["title"].get<std::string>() : "",
                     parsePlan(row["plan"].is_string() ? row["plan"].get<std::string>() : "", zone)});
  }
  return books;
}

std::vector<Reminder> reminderList(const std::vector<StudyBook>& books, const store::TimeZone& zone) {
  std::vector<Reminder> list;
  for (const auto& book : books) {
    for (const auto& s : openSessions(book.plan)) {
      // A time that cannot be read becomes 0 and sorts to the front.
      int64_t at = store::parseIso(s.at, zone).value_or(0);
      list.push_back({s.id, at, localWallClock(at, zone), "Time to study",
                      book.title + " · " + s.label + " · " + lengthText(effectiveMinutes(book.plan, s))});
    }
  }
  // Stable, so reminders at the same time keep the order of the books.
  std::stable_sort(list.begin(), list.end(), [](const Reminder& a, const Reminder& b) { return a.at < b.at; });
  return list;
}

Json reminderToJson(const Reminder& r) {
  return {{"id", r.id}, {"at", r.at}, {"local", r.local}, {"title", r.title}, {"body", r.body}};
}

}  // namespace tomelin::study
