// Study plans: the dated study sessions kept for a finished book under the setting "book_study:<book id>",
// the operations on them, the review suggestions, the reminder list handed to the reminder agent, the
// calendar link and the plan's texts. Not here: the reminder agent itself (reminder_agent.h) and the
// dialogs that edit a plan (ui/study).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/clock.h"

namespace tomelin::store {
class StoreHandle;
}

namespace tomelin::study {

using Json = nlohmann::json;

inline constexpr int kDefaultStudyMinutes = 30;
inline constexpr const char* kDefaultStudyTime = "19:00";

struct StudySession {
  std::string id;
  std::string at;     // ISO time
  std::string label;  // "Review <n>", "Study", "Maintenance"
  std::optional<std::string> doneAt;
  bool calendar = false;
  std::optional<int> minutes;  // its own length, overriding the plan's
};

struct StudyPlan {
  std::vector<StudySession> sessions;  // sorted by `at` (text order of the ISO times)
  std::optional<int> maintenanceMonths;
  int minutes = kDefaultStudyMinutes;
};

// A stored plan; anything that is not JSON reads as the empty plan, and sessions that cannot be read are left out.
StudyPlan parsePlan(const std::string& text, const store::TimeZone& zone);
StudyPlan planFromJson(const Json& value, const store::TimeZone& zone);
Json planToJson(const StudyPlan& plan);
Json sessionToJson(const StudySession& session);

std::vector<StudySession> openSessions(const StudyPlan& plan);
std::optional<StudySession> nextSession(const StudyPlan& plan);
int effectiveMinutes(const StudyPlan& plan, const StudySession& session);

// The next session's length becomes the plan's (and it loses its own); any other session keeps its own.
void setSessionMinutes(StudyPlan& plan, const std::string& sessionId, int minutes);

struct TimeOfDay {
  int hour = 19, minute = 0;
};
// "H:MM" or "HH:MM" (spaces around ignored), hours up to 23; anything else is 19:00.
TimeOfDay timeOfDay(const std::string& text);

// The local date of `baseMs` plus `days`, at the time of day, seconds 0, as an instant.
int64_t dateAt(int64_t baseMs, int days, TimeOfDay time, const store::TimeZone& zone);

struct SuggestedReview {
  std::string label;  // "Review <n>"
  int days = 0;
  int64_t at = 0;
};
struct ReviewSuggestions {
  int64_t base = 0;
  bool fromFinish = false;
  std::vector<SuggestedReview> reviews;
};
ReviewSuggestions suggestReviews(std::optional<int64_t> finishedAt, const std::string& time, int64_t nowMs,
                                 const store::TimeZone& zone);

// The same local hours and minutes `months` later, the day of the month lowered to that month's last day.
int64_t addMonthsClamped(int64_t ms, int months, const store::TimeZone& zone);

struct NewStudyTime {
  int64_t at = 0;
  std::string label;
  std::optional<int> minutes;
};
// Adds each time that is not already an open session's (nor an earlier item's); answers the added sessions.
std::vector<StudySession> addSessions(StudyPlan& plan, const std::vector<NewStudyTime>& items,
                                      const std::function<std::string()>& makeId);
void removeSession(StudyPlan& plan, const std::string& sessionId);
// Marks the next session done. When none is left open and maintenance is set, the next maintenance
// session follows: today at the completed session's local hours and minutes, `maintenanceMonths` later.
// Answers false when there was no open session.
bool completeNext(StudyPlan& plan, int64_t nowMs, const store::TimeZone& zone, const std::function<std::string()>& makeId);

// Texts.
std::string lengthText(int minutes);                    // "45 min", "2 h", "1 h 30 min"
std::string dueInText(int64_t atMs, int64_t nowMs);     // "due", "in under a minute", "in 2 d 3 h", …
std::string overdueText(int64_t atMs, int64_t nowMs);   // "", "since yesterday", "for 3 days"
std::string localWallClock(int64_t ms, const store::TimeZone& zone);  // "2026-12-15T19:00:00"

// The event template page of Google Calendar, filled in for one session.
std::string calendarLink(const std::string& title, const StudySession& session, int minutes);

// Storage.
std::string planKey(const std::string& bookId);  // "book_study:<book id>"
StudyPlan loadPlan(store::StoreHandle& db, const std::string& bookId, const store::TimeZone& zone);
void savePlan(store::StoreHandle& db, const std::string& bookId, const StudyPlan& plan, const std::string& now);

struct StudyBook {
  std::string id, title;
  StudyPlan plan;
};
// The books that are not deleted and have a stored plan, in the database's order of the books.
std::vector<StudyBook> studyBooks(store::StoreHandle& db, const store::TimeZone& zone);

struct Reminder {
  std::string id;
  int64_t at = 0;
  std::string local, title, body;
};
// Every open session of every book, sorted by time: the list the reminder agent schedules.
std::vector<Reminder> reminderList(const std::vector<StudyBook>& books, const store::TimeZone& zone);
Json reminderToJson(const Reminder& reminder);  // keys in the order the agent writes them

}  // namespace tomelin::study
