/*
 * Checks the plan functions first on plans built in memory, with every time passed in, and then
 * the study commands through a Core that runs on a temporary folder and a fake clock. Times are in
 * the Berlin zone, so local and UTC hours differ and clock changes are crossed. Most plan tests
 * run a table of cases through one loop, and many print the case on failure.
 */
#include "core/study/study_plan.h"

#include <gtest/gtest.h>

#include "core/service/core.h"
#include "core/store/days.h"
#include "core/testing/temp_folder.h"

namespace tomelin::study {
namespace {

// Built on first use and shared by the tests, so the reference stays valid throughout.
const store::TimeZone& berlin() {
  static store::TimeZone zone("Europe/Berlin");
  return zone;
}

// A text without an offset is read as Berlin time, so "2026-03-11T19:00:00" means 18:00 UTC. The
// result is dereferenced unchecked, so only readable times may be passed.
int64_t at(const std::string& localOrIso) { return *store::parseIso(localOrIso, berlin()); }
std::string local(int64_t ms) { return localWallClock(ms, berlin()); }

std::function<std::string()> counter() {
  // The count is shared because std::function copies its target; copies of one counter go on
  // counting together, while each call of counter() starts again at "id1".
  auto n = std::make_shared<int>(0);
  return [n] { return "id" + std::to_string(++*n); };
}

// The cases expecting 19:00 each break one rule: hour or minute too high, three hour digits, one
// minute digit, no text, letters, or seconds added.
TEST(StudyPlan, TimeOfDayAcceptsOnlyHoursAndMinutes) {
  struct Case {
    const char* text;
    int hour, minute;
  } cases[] = {{"07:30", 7, 30}, {"7:05", 7, 5}, {" 23:59 ", 23, 59}, {"24:00", 19, 0}, {"12:60", 19, 0},
               {"123:00", 19, 0}, {"7:5", 19, 0}, {"", 19, 0}, {"ab:cd", 19, 0}, {"07:30:00", 19, 0}};
  for (const auto& c : cases) {
    auto t = timeOfDay(c.text);
    EXPECT_EQ(t.hour, c.hour) << c.text;
    EXPECT_EQ(t.minute, c.minute) << c.text;
  }
}

// In all four cases the base falls on 10 March, whether it is the finish or now, so the review
// dates agree and `fromFinish` alone shows which was used. In the last case the first review would
// have been 10 March at 19:00, an hour before now.
TEST(StudyPlan, SuggestionsCountFromTheFinishWhileTomorrowIsAhead) {
  struct Case {
    const char* name;
    std::optional<std::string> finished;
    std::string now;
    bool fromFinish;
    std::string firstReview, lastReview;
  } cases[] = {
      {"finished tonight at 22:00", "2026-03-10T22:00:00", "2026-03-10T22:30:00", true, "2026-03-11T19:00:00",
       "2026-11-05T19:00:00"},
      {"finished a month ago", "2026-02-10T22:00:00", "2026-03-10T10:00:00", false, "2026-03-11T19:00:00",
       "2026-11-05T19:00:00"},
      {"never finished", std::nullopt, "2026-03-10T10:00:00", false, "2026-03-11T19:00:00", "2026-11-05T19:00:00"},
      {"finished yesterday, tomorrow's 19:00 gone", "2026-03-09T10:00:00", "2026-03-10T20:00:00", false,
       "2026-03-11T19:00:00", "2026-11-05T19:00:00"},
  };
  for (const auto& c : cases) {
    std::optional<int64_t> finished;
    if (c.finished) finished = at(*c.finished);
    auto s = suggestReviews(finished, "19:00", at(c.now), berlin());
    EXPECT_EQ(s.fromFinish, c.fromFinish) << c.name;
    // An ASSERT, because the lines below index up to element 7.
    ASSERT_EQ(s.reviews.size(), 8u) << c.name;
    EXPECT_EQ(s.reviews[0].label, "Review 1");
    EXPECT_EQ(s.reviews[7].label, "Review 8");
    EXPECT_EQ(s.reviews[7].days, 240);
    EXPECT_EQ(local(s.reviews[0].at), c.firstReview) << c.name;
    EXPECT_EQ(local(s.reviews[7].at), c.lastReview) << c.name;  // across the change to summer time
  }
}

// Covers February in a common year and in the leap year 2028, a whole year, and a carry into the
// next year: October plus 9 months is July. Clock changes on the way must not move the hour.
TEST(StudyPlan, MonthsAreClampedToTheLastDay) {
  struct Case {
    std::string from;
    int months;
    std::string to;
  } cases[] = {{"2026-08-31T19:00:00", 6, "2027-02-28T19:00:00"},
               {"2027-08-31T19:00:00", 6, "2028-02-29T19:00:00"},
               {"2026-01-31T08:15:00", 1, "2026-02-28T08:15:00"},
               {"2026-05-15T19:00:00", 12, "2027-05-15T19:00:00"},
               {"2026-10-31T19:00:00", 9, "2027-07-31T19:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(local(addMonthsClamped(at(c.from), c.months, berlin())), c.to) << c.from;
}

// The session was due on 30 August at 19:00 and is completed on the 31st at 09:00. The follow-up
// keeps 19:00, and six months from 31 August clamps to 28 February.
TEST(StudyPlan, CompletingTheLastSessionAddsMaintenanceWhenSet) {
  struct Case {
    std::optional<int> months;
    std::optional<std::string> maintenance;
  } cases[] = {{6, "2027-02-28T19:00:00"}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    StudyPlan plan;
    plan.maintenanceMonths = c.months;
    addSessions(plan, {{at("2026-08-30T19:00:00"), "Review 8", std::nullopt}}, counter());
    EXPECT_TRUE(completeNext(plan, at("2026-08-31T09:00:00"), berlin(), counter()));
    auto next = nextSession(plan);
    // Stops the test on a mismatch, so `c.maintenance` is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(next.has_value(), c.maintenance.has_value());
    if (next) {
      EXPECT_EQ(next->label, "Maintenance");
      EXPECT_EQ(local(at(next->at)), *c.maintenance);
    }
    // The completed session stays in front because the maintenance session sorts after it.
    EXPECT_EQ(plan.sessions.front().doneAt, store::isoFromMs(at("2026-08-31T09:00:00")));
    if (!c.months) {
      // Without maintenance nothing is left open, so a second completion has to answer false.
      EXPECT_FALSE(completeNext(plan, at("2026-09-01T09:00:00"), berlin(), counter()));
    }
  }
}

// The later review is passed first, so completing must go by time and not by the order of adding.
// The size of 2 shows that no maintenance session appears while Review 2 is open.
TEST(StudyPlan, CompletingAnEarlierSessionOnlyMarksIt) {
  StudyPlan plan;
  plan.maintenanceMonths = 6;
  addSessions(plan, {{at("2026-03-12T19:00:00"), "Review 2", std::nullopt}, {at("2026-03-11T19:00:00"), "Review 1", std::nullopt}},
              counter());
  completeNext(plan, at("2026-03-11T19:30:00"), berlin(), counter());
  ASSERT_EQ(plan.sessions.size(), 2u);
  EXPECT_EQ(nextSession(plan)->label, "Review 2");
}

TEST(StudyPlan, AddingSkipsTimesAlreadyPlanned) {
  StudyPlan plan;
  // One counter serves both calls. Two fresh ones would both give "id1", and the removal at the
  // end would then take both sessions.
  auto ids = counter();
  addSessions(plan, {{at("2026-03-11T19:00:00"), "Review 1", std::nullopt}}, ids);
  // The first item repeats an open session and the third repeats the second, so one is added, with
  // the 45 minutes of the item that came first.
  auto added = addSessions(plan,
                           {{at("2026-03-11T19:00:00"), "Review 1", std::nullopt},
                            {at("2026-03-09T10:00:00"), "Study", 45},
                            {at("2026-03-09T10:00:00"), "Study", std::nullopt}},
                           ids);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].minutes, 45);
  ASSERT_EQ(plan.sessions.size(), 2u);
  EXPECT_EQ(plan.sessions[0].label, "Study");  // kept sorted by time
  removeSession(plan, added[0].id);
  EXPECT_EQ(plan.sessions.size(), 1u);
}

TEST(StudyPlan, TheNextSessionsLengthBecomesThePlans) {
  StudyPlan plan;
  addSessions(plan, {{at("2026-03-11T19:00:00"), "Review 1", 20}, {at("2026-03-13T19:00:00"), "Review 2", std::nullopt}},
              counter());
  // "id2" is not next, so it gets its own 90 and the plan stays at the default of 30.
  setSessionMinutes(plan, "id2", 90);
  EXPECT_EQ(plan.minutes, 30);
  EXPECT_EQ(effectiveMinutes(plan, plan.sessions[1]), 90);
  // "id1" is next: 45 goes to the plan and its own 20 is cleared, while the 90 of the other
  // session still wins over the plan.
  setSessionMinutes(plan, "id1", 45);
  EXPECT_EQ(plan.minutes, 45);
  EXPECT_FALSE(plan.sessions[0].minutes.has_value());
  EXPECT_EQ(effectiveMinutes(plan, plan.sessions[1]), 90);
}

// In the second case the numeric id and the time "never" each cost the whole session, but 601
// minutes cost "b" only its length. 25 months and 0 minutes are just outside their ranges, so both
// fall back.
TEST(StudyPlan, StoredPlansAreReadLeniently) {
  struct Case {
    const char* name;
    std::string stored;
    size_t sessions;
    std::optional<int> months;
    int minutes;
  } cases[] = {
      {"not JSON", "{oops", 0, std::nullopt, 30},
      {"bad fields dropped",
       R"({"sessions":[{"id":1,"at":"2026-03-11T18:00:00.000Z"},{"id":"a","at":"never"},{"id":"b","at":"2026-03-11T18:00:00Z","minutes":601},{"id":"c","at":"2026-03-10T18:00:00+01:00","label":""}],"maintenanceMonths":25,"minutes":0})",
       2, std::nullopt, 30},
      {"rounded", R"({"sessions":[],"maintenanceMonths":5.6,"minutes":44.6})", 0, 6, 45},
  };
  for (const auto& c : cases) {
    StudyPlan plan = parsePlan(c.stored, berlin());
    EXPECT_EQ(plan.sessions.size(), c.sessions) << c.name;
    EXPECT_EQ(plan.maintenanceMonths, c.months) << c.name;
    EXPECT_EQ(plan.minutes, c.minutes) << c.name;
  }
  StudyPlan plan = parsePlan(cases[1].stored, berlin());
  // "c" is stored after "b" but is a day earlier, so it comes first once the plan is sorted.
  EXPECT_EQ(plan.sessions[0].id, "c");
  EXPECT_EQ(plan.sessions[0].at, "2026-03-10T17:00:00.000Z");
  EXPECT_EQ(plan.sessions[0].label, "Study");
  EXPECT_FALSE(plan.sessions[1].minutes.has_value());
}

// The values sit on the edges: 59 seconds against one minute, and one millisecond short of a day
// against a full day. The last due case adds 9 minutes 50 seconds, which must not show next to
// days.
TEST(StudyPlan, Texts) {
  const int64_t now = at("2026-03-10T12:00:00");
  struct Due {
    int64_t offsetMs;
    const char* text;
  } due[] = {{0, "due"},
             {-5000, "due"},
             {59'000, "in under a minute"},
             {60'000, "in 1 min"},
             {3'600'000, "in 1 h"},
             {3'660'000, "in 1 h 1 min"},
             {86'400'000, "in 1 d"},
             {86'400'000 + 2 * 3'600'000 + 59'000 * 10, "in 1 d 2 h"}};
  for (const auto& d : due) EXPECT_EQ(dueInText(now + d.offsetMs, now), d.text) << d.offsetMs;
  struct Overdue {
    int64_t agoMs;
    const char* text;
  } overdue[] = {{-1000, ""}, {0, ""}, {86'399'999, ""}, {86'400'000, "since yesterday"}, {3 * 86'400'000 + 5, "for 3 days"}};
  for (const auto& o : overdue) EXPECT_EQ(overdueText(now - o.agoMs, now), o.text) << o.agoMs;
  struct Length {
    int minutes;
    const char* text;
  } lengths[] = {{10, "10 min"}, {59, "59 min"}, {60, "1 h"}, {90, "1 h 30 min"}, {120, "2 h"}, {600, "10 h"}};
  for (const auto& l : lengths) EXPECT_EQ(lengthText(l.minutes), l.text);
}

// The "&" in the title has to arrive as "%26", since a bare one would end the text parameter.
// 18:00 plus 45 minutes gives the end 184500Z.
TEST(StudyPlan, CalendarLinkIsAFormEncodedTemplate) {
  // Filled by position, so a new or moved field in StudySession changes what these values mean.
  StudySession s{"x", "2026-03-11T18:00:00.000Z", "Review 1", std::nullopt, false, std::nullopt};
  EXPECT_EQ(calendarLink("War & Peace", s, 45),
            "https://calendar.google.com/calendar/render?action=TEMPLATE&text=Study%3A+War+%26+Peace+%28Review+1%29"
            "&dates=20260311T180000Z/20260311T184500Z&details=Book+study+session+planned+in+Tomelin.+Open+Tomelin+and+"
            "choose+%22War+%26+Peace%22+under+Book+Study.");
}

TEST(StudyPlan, ReminderListTakesEveryOpenSessionOfEveryBookInTimeOrder) {
  StudyPlan a, b;
  addSessions(a, {{at("2026-03-12T19:00:00"), "Review 2", std::nullopt}, {at("2026-03-01T19:00:00"), "Review 1", 90}},
              counter());
  // addSessions has sorted the plan, so element 0 is Review 1 although it was passed second. Once
  // done, it must drop out of the list together with its 90 minutes.
  a.sessions[0].doneAt = "2026-03-01T19:30:00.000Z";
  addSessions(b, {{at("2026-03-11T07:05:00"), "Study", std::nullopt}}, counter());
  // Neither open session has its own length, so the texts show those of the plans: 60 here and the
  // default 30 in the other.
  b.minutes = 60;
  auto list = reminderList({{"A", "Alpha", a}, {"B", "Beta", b}}, berlin());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].local, "2026-03-11T07:05:00");
  EXPECT_EQ(list[0].body, "Beta · Study · 1 h");
  EXPECT_EQ(list[1].title, "Time to study");
  EXPECT_EQ(list[1].body, "Alpha · Review 2 · 30 min");
  EXPECT_EQ(list[1].at, at("2026-03-12T19:00:00"));
  EXPECT_EQ(reminderToJson(list[1])["local"], "2026-03-12T19:00:00");
}

}  // namespace
}  // namespace tomelin::study

namespace tomelin::service {
namespace {

// `folder` and `clock` are declared before `core` because its initialiser uses both, and members
// are destroyed in reverse order. The clock starts at 22:30 Berlin time.
struct StudyCommands : ::testing::Test {
  testing::TempFolder folder;
  std::shared_ptr<store::FakeClock> clock =
      std::make_shared<store::FakeClock>(*store::parseIso("2026-03-10T21:30:00Z", store::TimeZone("UTC")), "Europe/Berlin");
  Core core{{folder.path(), clock}};

  Json call(const std::string& name, Json args = Json::object()) {
    auto r = core.invokeAndWait(name, std::move(args));
    // An EXPECT, so a failed command is reported with its error and the test still goes on with
    // the returned value.
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  // Writes the row directly, with the id doubling as the file hash so that two books differ there.
  // `finishedAt` is Json so that null can be passed.
  void addBook(const std::string& id, const std::string& title, Json finishedAt) {
    core.db().execute(
        "INSERT INTO books (id, title, format, file_name, file_hash, file_size, stored_path, finished_at, added_at, "
        "updated_at) VALUES ($1, $2, 'epub', 'f', $1, 1, 'p', $3, 't', 't')",
        {id, title, finishedAt});
  }
};

// Follows one book from suggestions through saving, reminders and completion to deletion; each
// step relies on what the earlier ones stored.
TEST_F(StudyCommands, ASavedScheduleIsPlannedRemindedAndStudied) {
  // Finished at 22:00 Berlin time, half an hour before the clock, so tomorrow's 19:00 is ahead and
  // the finish is the base.
  addBook("A", "Alpha", "2026-03-10T21:00:00.000Z");
  Json first = call("study.schedule", {{"bookId", "A"}, {"time", "19:00"}});
  EXPECT_EQ(first["firstPlan"], true);
  EXPECT_EQ(first["fromFinish"], true);
  EXPECT_EQ(first["finishedOrdinal"], 1);
  ASSERT_EQ(first["suggestions"].size(), 8u);
  EXPECT_EQ(first["suggestions"][0]["at"], "2026-03-11T18:00:00.000Z");

  Json items = Json::array();
  // The suggestions go back to the save command just as they came.
  for (int i = 0; i < 2; ++i) items.push_back(first["suggestions"][i]);
  Json saved = call("study.save", {{"bookId", "A"}, {"items", items}, {"maintenanceMonths", 6}, {"minutes", 45}, {"calendar", true}});
  ASSERT_EQ(saved["added"].size(), 2u);
  EXPECT_NE(saved["added"][0]["link"].get<std::string>().find("dates=20260311T180000Z/20260311T184500Z"), std::string::npos);
  EXPECT_EQ(saved["plan"]["sessions"][0]["calendar"], true);

  Json again = call("study.schedule", {{"bookId", "A"}, {"time", "19:00"}});
  EXPECT_EQ(again["firstPlan"], false);
  EXPECT_EQ(again["suggestions"].size(), 6u);  // the two planned reviews are not offered again

  Json reminders = call("study.reminders");
  ASSERT_EQ(reminders.size(), 2u);
  EXPECT_EQ(reminders[0]["local"], "2026-03-11T19:00:00");
  EXPECT_EQ(reminders[0]["body"], "Alpha · Review 1 · 45 min");

  // Review 1 was due on 11 March at 18:00 UTC, 40 hours earlier, which is one full day and reads
  // "since yesterday". Review 2 is due at 18:00 UTC this day and is still ahead.
  clock->set(*store::parseIso("2026-03-13T10:00:00Z", store::TimeZone("UTC")));
  Json books = call("study.books");
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["next"]["due"], true);
  EXPECT_EQ(books[0]["next"]["overdue"], "since yesterday");
  Json done = call("study.complete", {{"bookId", "A"}});
  EXPECT_EQ(done["next"]["label"], "Review 2");
  // Only Review 2 is left; the six months of maintenance add nothing while it is open.
  EXPECT_EQ(call("study.reminders").size(), 1u);

  // The row and the stored plan both remain; the `deleted_at` condition in studyBooks is what
  // hides the book.
  core.db().execute("UPDATE books SET deleted_at = 't' WHERE id = 'A'");
  EXPECT_EQ(call("study.books").size(), 0u);
  EXPECT_EQ(call("study.reminders").size(), 0u);
}

}  // namespace
}  // namespace tomelin::service
