/*
 * Exercises the judging of achievements, levels, challenges, personal bests and the quiz record
 * against a database in a temporary folder, with a clock the tests set. The fixture's helpers
 * write reading history as rows, then `result` judges it through the engine without storing, while
 * tests of stored news call `refresh` directly. The threshold cases run one history twice, once
 * just short of a goal and once at it. One engine serves a whole test, so its page digest carries
 * over from one judgement to the next and has to follow rows added, replaced or deleted in
 * between.
 */
#include "core/achievements/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "core/store/days.h"
#include "core/store/migrations.h"
#include "core/store/queries.h"
#include "core/store/settings.h"
#include "core/testing/temp_folder.h"

namespace tomelin::achievements {
namespace {

using store::Json;

// 2026-03-12 is a Thursday; Berlin is on winter time then (UTC+1).
const std::string kToday = "2026-03-12";

// Turns UTC text into epoch milliseconds; the parse result is dereferenced unchecked, so the text
// must be a valid time.
int64_t utcMs(const std::string& iso) { return *store::parseIso(iso, store::TimeZone("UTC")); }

// Each test gets its own folder, database, clock and engine, so page and book counters start
// afresh and no history leaks from one test to another.
class GameTest : public ::testing::Test {
 public:
  // Members are built in the order they are declared and destroyed in reverse: the SQL service
  // needs the folder's path, the store needs the service, and `db` refers to the handle the store
  // gives out. Keep this order.
  testing::TempFolder folder;
  store::SqlService sql{folder.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store storeOwner{sql};
  store::StoreHandle& db = storeOwner.getStore();
  // 11:00 UTC is noon in Berlin, far enough from midnight that the local day and the UTC day are
  // both `kToday`.
  store::FakeClock clock{utcMs(kToday + "T11:00:00Z"), "Europe/Berlin"};
  GameEngine engine;
  // Rises with each page written and is not reset between two histories of a test, so pages of the
  // same book never collide. The first page a test writes is page 1.
  int64_t nextPage = 1;
  int nextBook = 0;

  std::string now() { return store::nowIso(clock); }
  // Counts back from the clock's local day, so the answer moves when a test moves the clock; with
  // the default clock `ago(2)` is 2026-03-10.
  std::string ago(int n) { return store::addDays(store::localDay(clock), -n); }

  // n pages on a local day, read at a local time of that day (Berlin).
  void pagesOn(const std::string& day, int64_t n, const std::string& book = "b", int hour = 10, int minute = 0) {
    // The day is cut by position, so it must have the form YYYY-MM-DD.
    int64_t y = std::stoll(day.substr(0, 4));
    store::LocalTime t{static_cast<int>(y), std::stoi(day.substr(5, 2)), std::stoi(day.substr(8, 2)), hour, minute, 0, 0, 0};
    // The local time is converted with the clock's zone, while `local_date` is stored as given.
    // 10:00 in Berlin on a winter day is stored as 09:00 UTC, on a summer day as 08:00 UTC.
    std::string readAt = store::isoFromMs(clock.zone().toUtc(t));
    for (int64_t i = 0; i < n; ++i)
      db.execute("INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ($1, $2, $3, $4, 'd')",
                 {book, nextPage++, readAt, day});
  }
  // Any table name other than "reading_time" writes to `focus_time`, with the fixed kind 'hyper'.
  void secondsOn(const std::string& day, int64_t s, const std::string& table = "reading_time") {
    if (table == "reading_time")
      db.execute("INSERT INTO reading_time (book_id, local_date, device_id, seconds, updated_at) VALUES ('b', $1, 'd', $2, $3)",
                 {day, s, now()});
    else
      db.execute("INSERT INTO focus_time (local_date, device_id, kind, seconds, updated_at) VALUES ($1, 'd', 'hyper', $2, $3)",
                 {day, s, now()});
  }
  std::string book(const std::string& genre = "Fiction", std::optional<std::string> finishedAt = std::nullopt,
                   int64_t totalPages = 100) {
    // Ids run book0, book1 and so on, and also serve as title and file hash. They never equal "b",
    // the id the page helpers use by default, which has no row in `books` unless a test adds one.
    std::string id = "book" + std::to_string(nextBook++);
    // Without a finishing time a JSON null is bound, which leaves the book unfinished.
    db.execute(
        "INSERT INTO books (id, title, author, genre, format, file_name, file_hash, file_size, stored_path, total_pages, "
        "finished_at, added_at, updated_at) VALUES ($1, $1, 'A', $2, 'epub', 'f', $1, 1, 'p', $3, $4, $5, $5)",
        {id, genre, totalPages, finishedAt ? Json(*finishedAt) : Json(nullptr), now()});
    return id;
  }
  void highlight(const std::string& bookId, const std::string& color, const std::string& createdAt = "") {
    // The counter is static and so outlives the fixture: highlight ids stay distinct over all the
    // tests of one run.
    static int n = 0;
    db.execute("INSERT INTO highlights (id, book_id, anchor, color, text, page, sort_key, created_at, updated_at) "
               "VALUES ($1, $2, 'a', $3, 't', 1, 1, $4, $4)",
               {"h" + std::to_string(n++), bookId, color, createdAt.empty() ? now() : createdAt});
  }
  void goalFrom(const std::string& day, int64_t pages) { store::setGoal(db, static_cast<double>(pages), day, now()); }
  void put(const std::string& key, const std::string& value) { store::putSetting(db, key, value, now()); }
  // Results are {correct, total} pairs, recorded oldest first at the clock's present time, since
  // runs and redemptions depend on the order. The default of 30 seconds is too slow for
  // quick-recall, which 20.0 reaches and 20.5 does not.
  void quizzes(const std::vector<std::pair<int, int>>& results, std::optional<double> seconds = 30) {
    for (auto [correct, total] : results) recordQuiz(db, clock, correct, total, "b", seconds);
  }

  // Stores nothing, so in a test that never calls `refresh` an unlock comes from the current facts
  // alone.
  GameResult result() { return engine.evaluate(db, clock); }
  // Returns a reference into `r`, so the result must be kept in a variable for as long as the
  // state is used. An unknown id throws, which makes a mistyped id fail the test instead of
  // reading as locked.
  const AchievementState& state(const GameResult& r, const std::string& id) {
    for (const auto& s : r.achievements)
      if (s.def->id == id) return s;
    throw std::runtime_error("no achievement " + id);
  }
  bool unlocked(const std::string& id) {
    auto r = result();
    return state(r, id).unlocked;
  }
};

TEST(Catalogue, HoldsEveryAchievementOnceWithTheTiersOfItsFamily) {
  const auto& list = achievementCatalogue();
  EXPECT_EQ(list.size(), 168u);
  std::set<std::string> ids;
  for (const auto& a : list) EXPECT_TRUE(ids.insert(a.id).second) << a.id;
  // Takes the ids that start with the family, a dash and a digit. The match is anchored at
  // position 0, so "day-pages-25" does not count as a member of "pages". Tiers come out in
  // catalogue order, which the comparisons below rely on.
  auto tiersOf = [&](const std::string& family) {
    std::vector<std::string> tiers;
    for (const auto& a : list)
      if (a.id.rfind(family + "-", 0) == 0 && std::isdigit(static_cast<unsigned char>(a.id[family.size() + 1])))
        tiers.push_back(tierName(a.tier));
    return tiers;
  };
  EXPECT_EQ(tiersOf("pages"), (std::vector<std::string>{"bronze", "bronze", "bronze", "silver", "silver", "silver", "gold",
                                                       "gold", "platinum", "platinum", "platinum", "diamond", "diamond"}));
  EXPECT_EQ(tiersOf("overachiever"), (std::vector<std::string>{"silver", "platinum"}));
  EXPECT_EQ(tiersOf("mastered"), (std::vector<std::string>{"gold", "platinum"}));
  EXPECT_EQ(list.front().id, "pages-1");
  EXPECT_EQ(list.front().description, "Read your very first page in Tomelin.");
  EXPECT_EQ(list.back().id, "meta-100");
  // Gives a copy of the entry; the id must be in the catalogue, as the search result is
  // dereferenced at once.
  auto find = [&](const std::string& id) { return *std::find_if(list.begin(), list.end(), [&](auto& a) { return a.id == id; }); };
  // The descriptions are checked where the wording depends on the number: a thousands separator,
  // and "1 hour" against "10 hours".
  EXPECT_EQ(find("pages-1000").description, "Read 1,000 pages in total.");
  EXPECT_EQ(find("hours-1").description, "Spend 1 hour reading in total.");
  EXPECT_EQ(find("hours-10").description, "Spend 10 hours reading in total.");
  EXPECT_EQ(find("perfect-run-3").description, "Get 3 quizzes in a row completely right.");
  EXPECT_EQ(find("secret-speed").xp, 250);
  EXPECT_TRUE(find("secret-speed").secret);
  EXPECT_EQ(find("day-pages-25").xp, 25);
}

// The cases sit on both sides of a threshold. Level 5 starts at 50 × 4 × 5 = 1000, so 999 XP is
// still level 4, and level 10 starts at 50 × 9 × 10 = 4500, so 4499 is level 9. Titles span
// several levels, so reaching a new level need not change the title.
TEST(Levels, FollowTheThresholdsAndTitles) {
  struct Case {
    int64_t xp, level;
    const char* title;
  } cases[] = {{0, 1, "Newcomer"}, {99, 1, "Newcomer"}, {100, 2, "Newcomer"}, {300, 3, "Page Turner"},
               {999, 4, "Page Turner"}, {1000, 5, "Bookworm"}, {4499, 9, "Avid Reader"}, {4500, 10, "Avid Reader"},
               {50 * 49 * 50, 50, "Legend"}};
  for (const auto& c : cases) {
    EXPECT_EQ(levelFor(c.xp), c.level) << c.xp;
    EXPECT_EQ(titleFor(levelFor(c.xp)), c.title) << c.xp;
  }
}

TEST(Challenges, AreChosenByTheHashOfThePeriodSoEveryDeviceAgrees) {
  // Reference values of 32-bit FNV-1a over the key's UTF-16 code units.
  EXPECT_EQ(fnv1a("day:2026-12-15:d-pages-20"), 217487282u);
  EXPECT_EQ(fnv1a("week:2026-12-14:w-book"), 3855058808u);
  // Keeps the order of the picks, because the comparison covers the order as well as the choice.
  auto ids = [](const std::vector<const Challenge*>& list) {
    std::vector<std::string> out;
    for (const auto* c : list) out.push_back(c->id);
    return out;
  };
  // The prefix ends with a colon and each candidate's id is appended to it before hashing. The
  // daylight saving test further down uses the same Sunday and the same Monday and indexes into
  // these lists, so a change in the picks shifts its indexes too.
  EXPECT_EQ(ids(pickChallenges(dailyChallenges(), "day:2026-03-29:")), (std::vector<std::string>{"d-quiz", "d-goal-150", "d-perfect"}));
  EXPECT_EQ(ids(pickChallenges(weeklyChallenges(), "week:2026-03-23:")),
            (std::vector<std::string>{"w-pages-300", "w-focus", "w-days-6"}));
}

// Each case builds a history that just reaches an achievement's goal, or falls one short of it.
struct ThresholdCase {
  const char* id;
  // Called twice on one fixture, first with `reach` false and then with true, so it must write the
  // whole history each time and not build on the earlier call.
  std::function<void(GameTest&, bool reach)> history;
};

class Thresholds : public GameTest, public ::testing::WithParamInterface<ThresholdCase> {};

// The below-goal history must leave the achievement locked; otherwise the second half would prove
// nothing about the exact goal.
TEST_P(Thresholds, UnlockAtTheGoalAndNotJustBelow) {
  const auto& c = GetParam();
  c.history(*this, false);
  EXPECT_FALSE(unlocked(c.id)) << "just below the goal";
  // The same history grown to the goal.
  db.execute("DELETE FROM pages_read");
  // The tables emptied here have to cover what the histories write, or rows of the first run would
  // count in the second. A history that uses a further table needs a line here. The engine is
  // kept, so its digest must also drop the deleted pages.
  db.execute("DELETE FROM reading_time");
  db.execute("DELETE FROM focus_time");
  db.execute("DELETE FROM books");
  db.execute("DELETE FROM highlights");
  db.execute("DELETE FROM settings");
  db.execute("DELETE FROM goal_log");
  c.history(*this, true);
  EXPECT_TRUE(unlocked(c.id)) << "at the goal";
}

// The week of 2 to 8 March, which is over by `kToday`.
const std::string kLastWeekMonday = "2026-03-02";

// Each pair differs by the smallest step around the goal. Early-bird takes 06:59 but not 07:00,
// and night-owl 02:59 but not 03:00. For comeback, reading 9 days ago and again yesterday leaves 7
// empty days between, while starting 8 days ago leaves 6 and is not enough.
INSTANTIATE_TEST_SUITE_P(
    EveryGroup, Thresholds,
    ::testing::Values(
        ThresholdCase{"pages-100", [](GameTest& t, bool r) { t.pagesOn(t.ago(3), 60), t.pagesOn(t.ago(1), r ? 40 : 39); }},
        ThresholdCase{"day-pages-25", [](GameTest& t, bool r) { t.pagesOn(t.ago(2), 24), t.pagesOn(t.ago(1), r ? 25 : 24); }},
        ThresholdCase{"books-3",
                      [](GameTest& t, bool r) {
                        // The day is a single digit after a fixed zero, so this pattern holds for
                        // at most nine books.
                        for (int i = 0; i < (r ? 3 : 2); ++i) t.book("Fiction", "2026-01-0" + std::to_string(i + 1) + "T10:00:00Z");
                      }},
        ThresholdCase{"long-book-300", [](GameTest& t, bool r) { t.book("Fiction", "2026-01-01T10:00:00Z", r ? 300 : 299); }},
        ThresholdCase{"library-5", [](GameTest& t, bool r) {
                        for (int i = 0; i < (r ? 5 : 4); ++i) t.book();
                      }},
        ThresholdCase{"streak-3",
                      [](GameTest& t, bool r) {
                        t.goalFrom(t.ago(10), 5);
                        // Three days in a row at the goal of 5; a fourth page short on the last
                        // leaves a run of 2. The run ended days ago and still unlocks, so the
                        // streak need not be current.
                        t.pagesOn(t.ago(5), 5), t.pagesOn(t.ago(4), 5), t.pagesOn(t.ago(3), r ? 5 : 4);
                      }},
        ThresholdCase{"goal-days-10",
                      [](GameTest& t, bool r) {
                        t.goalFrom(t.ago(30), 2);
                        // Ten separate days, 2 to 20 days ago with a gap after each, so no streak
                        // is involved. One page on the tenth misses the goal of 2 and leaves nine
                        // goal days.
                        for (int i = 1; i <= 10; ++i) t.pagesOn(t.ago(i * 2), i == 10 && !r ? 1 : 2);
                      }},
        ThresholdCase{"overachiever-1",
                      [](GameTest& t, bool r) {
                        t.goalFrom(t.ago(10), 10);
                        // Twice the goal of 10 is needed: 20 pages reach it, 19 do not.
                        t.pagesOn(t.ago(1), r ? 20 : 19);
                      }},
        ThresholdCase{"perfect-week-1",
                      [](GameTest& t, bool r) {
                        t.goalFrom("2026-02-01", 1);
                        // Leaving out index 3, Thursday 5 March, gives six goal days out of seven.
                        for (int i = 0; i < 7; ++i)
                          if (r || i != 3) t.pagesOn(store::addDays(kLastWeekMonday, i), 1);
                      }},
        ThresholdCase{"days-read-7", [](GameTest& t, bool r) {
                        // The days lie three apart, starting today, so it is the number of days
                        // read that counts and not a run.
                        for (int i = 0; i < (r ? 7 : 6); ++i) t.pagesOn(t.ago(i * 3), 1);
                      }},
        ThresholdCase{"comeback", [](GameTest& t, bool r) { t.pagesOn(t.ago(r ? 9 : 8), 1), t.pagesOn(t.ago(1), 1); }},
        ThresholdCase{"weekend",
                      [](GameTest& t, bool r) {
                        t.pagesOn("2026-03-07", 1);                    // a Saturday
                        t.pagesOn(r ? "2026-03-08" : "2026-03-09", 1);  // the Sunday after, or the Monday
                      }},
        ThresholdCase{"hours-1", [](GameTest& t, bool r) { t.secondsOn(t.ago(1), 1800), t.secondsOn(t.ago(2), r ? 1800 : 1799); }},
        ThresholdCase{"day-hours-2", [](GameTest& t, bool r) { t.secondsOn(t.ago(1), r ? 7200 : 7199); }},
        ThresholdCase{"early-bird", [](GameTest& t, bool r) { t.pagesOn(t.ago(1), 1, "b", r ? 6 : 7, r ? 59 : 0); }},
        ThresholdCase{"night-owl", [](GameTest& t, bool r) { t.pagesOn(t.ago(1), 1, "b", r ? 2 : 3, r ? 59 : 0); }},
        ThresholdCase{"lunch", [](GameTest& t, bool r) { t.pagesOn(t.ago(1), 1, "b", r ? 12 : 13, r ? 30 : 0); }},
        ThresholdCase{"secret-3am", [](GameTest& t, bool r) { t.pagesOn(t.ago(1), 1, "b", r ? 3 : 4, 10); }},
        ThresholdCase{"genres-2",
                      [](GameTest& t, bool r) {
                        t.pagesOn(t.ago(1), 1, t.book("Fiction"));
                        // The second book is new in both runs; with the same genre again there are
                        // two books but one genre.
                        t.pagesOn(t.ago(1), 1, t.book(r ? "History" : "Fiction"));
                      }},
        ThresholdCase{"shelf-cleared",
                      [](GameTest& t, bool r) {
                        t.book("Poetry", "2026-01-01T10:00:00Z"), t.book("Poetry", "2026-01-02T10:00:00Z");
                        // The third Poetry book is unfinished in the short run, and one open book
                        // is enough to keep the genre from being cleared.
                        t.book("Poetry", r ? std::optional<std::string>("2026-01-03T10:00:00Z") : std::nullopt);
                      }},
        ThresholdCase{"all-colors",
                      [](GameTest& t, bool r) {
                        // Eight different colour names, c0 to c7; seven are one too few.
                        for (int i = 0; i < (r ? 8 : 7); ++i) t.highlight("b", "c" + std::to_string(i));
                      }},
        ThresholdCase{"book-highlights",
                      [](GameTest& t, bool r) {
                        for (int i = 0; i < 19; ++i) t.highlight("b", "yellow");
                        // There are 20 highlights in both runs, but in the short one they are
                        // split 19 and 1, so it is a single book that must hold 20.
                        t.highlight(r ? "b" : "other", "yellow");
                      }},
        ThresholdCase{"note-words-500",
                      [](GameTest& t, bool r) {
                        std::string words;
                        // The words are parted by a newline and a space together, which must count
                        // as one gap: 499 words, not more.
                        for (int i = 0; i < 499; ++i) words += "word\n ";
                        t.put("book_note:a", words);
                        // Words are summed over the notes of different books, 499 + 1 = 500. A
                        // note of blanks adds no word.
                        t.put("book_note:b", r ? "one" : "   ");
                      }},
        ThresholdCase{"mastered-1",
                      [](GameTest& t, bool r) {
                        Json sessions = Json::array();
                        for (int i = 0; i < 4; ++i)
                          sessions.push_back({{"label", "Review " + std::to_string(i + 1)},
                                              {"doneAt", i == 3 && !r ? Json(nullptr) : Json("2026-03-01T10:00:00Z")}});
                        // The maintenance session stays open in both runs, so mastery must come
                        // from the four reviews alone.
                        sessions.push_back({{"label", "Maintenance"}, {"doneAt", nullptr}});
                        t.put("book_study:b", Json{{"sessions", sessions}}.dump());
                      }},
        ThresholdCase{"quizzes-10",
                      [](GameTest& t, bool r) { t.quizzes(std::vector<std::pair<int, int>>(r ? 10 : 9, {1, 3})); }},
        ThresholdCase{"perfect-run-3", [](GameTest& t, bool r) { t.quizzes({{3, 3}, {3, 3}, {r ? 3 : 2, 3}}); }},
        ThresholdCase{"redemption",
                      [](GameTest& t, bool r) {
                        // The very first quiz never counts as a redemption.
                        if (r) t.quizzes({{1, 3}, {3, 3}});
                        else t.quizzes({{3, 3}, {3, 3}});
                      }},
        ThresholdCase{"quick-recall", [](GameTest& t, bool r) { t.quizzes({{3, 3}}, r ? 20.0 : 20.5); }},
        ThresholdCase{"secret-comeback-quiz",
                      [](GameTest& t, bool r) {
                        // At the goal, five perfect quizzes follow the one with nothing right. In
                        // the short run the 1 of 3 falls after the second of them.
                        t.quizzes({{0, 3}, {3, 3}, {3, 3}});
                        if (!r) t.quizzes({{1, 3}});  // some right: the count stops
                        t.quizzes({{3, 3}, {3, 3}, {3, 3}});
                      }},
        ThresholdCase{"focus-1", [](GameTest& t, bool r) { t.secondsOn(t.ago(1), r ? 1500 : 1499, "focus_time"); }},
        ThresholdCase{"focus-10", [](GameTest& t, bool r) { t.secondsOn(t.ago(1), r ? 36000 : 35999, "focus_time"); }},
        ThresholdCase{"focus-day", [](GameTest& t, bool r) { t.secondsOn(t.ago(1), r ? 6000 : 5999, "focus_time"); }},
        ThresholdCase{"wpm-300", [](GameTest& t, bool r) { recordAidedPage(t.db, t.clock, "rsvp", r ? 300 : 299.9); }},
        ThresholdCase{"book-one-week",
                      [](GameTest& t, bool r) {
                        // Begun on 1 March and finished on the 7th makes seven days with both ends
                        // counted; the 8th would be the eighth.
                        std::string id = t.book("Fiction", std::string(r ? "2026-03-07" : "2026-03-08") + "T12:00:00Z");
                        t.pagesOn("2026-03-01", 1, id);
                      }},
        ThresholdCase{"book-two-week",
                      [](GameTest& t, bool r) {
                        t.book("Fiction", "2026-02-01T12:00:00Z");
                        // The second finish, on 7 February, is the seventh day counted from the
                        // first; on the 8th it comes a day too late.
                        t.book("Fiction", std::string(r ? "2026-02-07" : "2026-02-08") + "T12:00:00Z");
                      }},
        ThresholdCase{"secret-pi", [](GameTest& t, bool r) { t.pagesOn(r ? "2025-03-14" : "2025-03-15", 1); }},
        ThresholdCase{"secret-200",
                      [](GameTest& t, bool r) {
                        t.goalFrom("2026-01-01", 10);
                        // Two neighbouring days at three times the goal of 10; 29 pages on the
                        // second is one short.
                        t.pagesOn(t.ago(3), 30), t.pagesOn(t.ago(2), r ? 30 : 29);
                      }},
        ThresholdCase{"meta-10",
                      [](GameTest& t, bool r) {
                        // pages-1, 10, 50, 100, 250, day-pages-25, 50, 100, 200, and days-read-7 with a seventh day.
                        t.pagesOn(t.ago(1), 250);
                        for (int i = 2; i <= 6; ++i) t.pagesOn(t.ago(i * 2), 1);
                        // Days read so far are yesterday and five days 4 to 12 days ago, six in
                        // all. This seventh brings days-read-7, the tenth achievement.
                        if (r) t.pagesOn(t.ago(20), 1);
                      }}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) {
      std::string name = info.param.id;
      // GoogleTest refuses a dash in a test name, so "pages-100" becomes "pages_100". The cast
      // matters because `isalnum` is undefined for negative character values.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(GameTest, AStreakBrokenByAMissedDayStartsAgain) {
  goalFrom(ago(10), 5);
  pagesOn(ago(5), 5);
  pagesOn(ago(4), 5);
  // ago(3) missed
  pagesOn(ago(2), 5);
  pagesOn(ago(1), 5);
  auto r = result();
  EXPECT_FALSE(state(r, "streak-3").unlocked);
  // Four goal days in total, but the missed day splits them into two runs of 2, and the longer run
  // is the value.
  EXPECT_EQ(state(r, "streak-3").value, 2);
  pagesOn(kToday, 5);  // today met: the run reaches 3
  EXPECT_TRUE(unlocked("streak-3"));
}

TEST_F(GameTest, RefreshStoresNewsOnceAndStoredUnlocksSurviveAStatsReset) {
  pagesOn(ago(1), 30);
  GameNews news;
  auto first = engine.refresh(db, clock, news);
  EXPECT_TRUE(news.firstRun);
  // 30 pages in one day pass the goals of 1 and 10 in total and 25 in a day.
  EXPECT_EQ(news.achievements, (std::vector<std::string>{"pages-1", "pages-10", "day-pages-25"}));
  ASSERT_TRUE(store::getSetting(db, "achievement:pages-1"));
  EXPECT_EQ(*store::getSetting(db, "achievement:pages-1"), now());

  clock.advance(60'000);
  // The same `news` object is passed again without being cleared, so `refresh` has to empty the
  // earlier answer itself.
  engine.refresh(db, clock, news);
  EXPECT_FALSE(news.firstRun);
  EXPECT_TRUE(news.achievements.empty());

  // A stats reset removes the pages; the trophies stay, and no toast repeats.
  db.execute("DELETE FROM pages_read");
  auto after = engine.refresh(db, clock, news);
  EXPECT_TRUE(news.achievements.empty());
  EXPECT_TRUE(state(after, "pages-10").unlocked);
  // A stored unlock shows full progress even though its value has fallen to 0.
  EXPECT_EQ(state(after, "pages-10").progress, 1.0);
  EXPECT_EQ(state(after, "pages-10").value, 0);
  // Only what the facts reach counts towards the meta trophies.
  EXPECT_EQ(state(after, "meta-10").value, 0);
  // Each page is worth one XP, so the 30 deleted pages cost 30, while the stored unlocks keep
  // theirs.
  EXPECT_EQ(after.xp, first.xp - 30);
}

TEST_F(GameTest, APersonalBestIsStoredOnceAndWorthFiftyXp) {
  pagesOn(ago(1), 25);
  GameNews news;
  auto before = engine.refresh(db, clock, news);
  EXPECT_FALSE(news.personalBest);
  pagesOn(kToday, 30);
  auto best = engine.refresh(db, clock, news);
  ASSERT_TRUE(news.personalBest);
  EXPECT_EQ(news.personalBest->pages, 30);
  EXPECT_EQ(news.personalBest->previous, 25);
  ASSERT_TRUE(store::getSetting(db, "personal_best:" + kToday));
  // Today rises to 31 pages and still beats yesterday's 25, but the day already has its row, so
  // there is no news.
  pagesOn(kToday, 1);
  auto again = engine.refresh(db, clock, news);
  EXPECT_FALSE(news.personalBest);
  int64_t bestRows = db.select("SELECT COUNT(*) AS n FROM settings WHERE key LIKE 'personal_best:%'")[0]["n"];
  EXPECT_EQ(bestRows, 1);
  // Level and XP: 56 pages, the achievements and challenges unlocked on the way, and one personal best.
  int64_t achievementXp = 0;
  for (const auto& s : again.achievements)
    if (s.unlocked) achievementXp += s.def->xp;
  int64_t challengeXp = 0;
  for (const auto& row : db.select("SELECT key FROM settings WHERE key LIKE 'challenge:%'")) {
    // A stored key such as "challenge:2026-03-23:w-pages-300" ends with the challenge's id, so the
    // part after the last colon is enough to look up its XP.
    std::string id = row["key"].get<std::string>().substr(row["key"].get<std::string>().rfind(':') + 1);
    for (const auto* list : {&dailyChallenges(), &weeklyChallenges()})
      for (const auto& c : *list)
        if (c.id == id) challengeXp += c.xp;
  }
  // 25 + 30 + 1 = 56 pages at one XP each, and 50 for the personal best.
  EXPECT_EQ(again.xp, 56 + 50 + achievementXp + challengeXp);
  (void)before;
  (void)best;
}

TEST_F(GameTest, PagesAddedAfterARefreshAreFoldedInAndReplacedRowsAreReadAgain) {
  pagesOn(ago(2), 9);
  EXPECT_FALSE(unlocked("pages-10"));
  pagesOn(ago(1), 1);
  // The engine judged nine pages a moment ago, so the tenth must be added to what its digest
  // already holds.
  EXPECT_TRUE(unlocked("pages-10"));
  EXPECT_FALSE(unlocked("night-owl"));
  // The same page written again from elsewhere, now at one in the morning.
  db.execute("INSERT OR REPLACE INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ('b', 1, $1, $2, 'e')",
             {store::isoFromMs(clock.zone().toUtc({2026, 3, 10, 1, 0, 0, 0, 0})), ago(2)});
  // The total must stay at 10, since page 1 was replaced and not added. The engine is not told
  // through `pagesChangedElsewhere`, so it has to notice the replacement from the rows.
  auto r = result();
  EXPECT_EQ(state(r, "pages-10").value, 10);
  EXPECT_TRUE(state(r, "night-owl").unlocked);
}

// Berlin moves its clocks forward on Sunday 2026-03-29 at 02:00 (UTC+1 → UTC+2).
TEST_F(GameTest, ChallengesFollowTheLocalDayAndWeekAcrossADaylightSavingChange) {
  clock.set(utcMs("2026-03-29T21:30:00Z"));  // Sunday 23:30 in Berlin
  goalFrom("2026-03-01", 40);
  for (const std::string day : {"2026-03-23", "2026-03-25", "2026-03-27"}) pagesOn(day, 80);
  pagesOn("2026-03-29", 59, "b", 11, 30);  // 11:30 summer time, 09:30 UTC: before noon
  pagesOn("2026-03-29", 1, "b", 12, 30);   // 12:30 summer time, which winter time would call 11:30
  auto sunday = result();
  EXPECT_EQ(sunday.today, "2026-03-29");
  EXPECT_EQ(sunday.week, "2026-03-23");
  std::vector<std::string> weekly;
  for (const auto& c : sunday.weekly) weekly.push_back(c.def->id);
  EXPECT_EQ(weekly, (std::vector<std::string>{"w-pages-300", "w-focus", "w-days-6"}));
  // Three days of 80 pages and 60 on Sunday make 300, exactly the goal. The same four days give
  // the value 4 checked for w-days-6.
  EXPECT_EQ(sunday.weekly[0].value, 300);
  EXPECT_TRUE(sunday.weekly[0].done);
  EXPECT_EQ(sunday.weekly[2].value, 4);
  // d-goal-150 is one of Sunday's picks: 60 of 40 pages is exactly 150 %.
  ASSERT_EQ(sunday.daily[1].def->id, "d-goal-150");
  EXPECT_EQ(sunday.daily[1].value, 150);
  EXPECT_TRUE(sunday.daily[1].done);
  PageDigest digest;
  // A fresh digest reads all rows anew. Of Sunday's 60 pages, the 59 read at 11:30 are morning
  // pages and the one at 12:30 is not.
  EXPECT_EQ(loadFacts(db, clock.zone(), "2026-03-29", digest).days["2026-03-29"].morningPages, 59);

  GameNews news;
  engine.refresh(db, clock, news);
  // Weekly keys carry the week's Monday and daily keys the local date, though both are stored on
  // Sunday.
  EXPECT_TRUE(store::getSetting(db, "challenge:2026-03-23:w-pages-300"));
  EXPECT_TRUE(store::getSetting(db, "challenge:2026-03-29:d-goal-150"));

  // One hour on from Sunday 23:30.
  clock.advance(60 * 60'000);  // Monday 00:30: a new day and a new week
  auto monday = result();
  EXPECT_EQ(monday.today, "2026-03-30");
  EXPECT_EQ(monday.week, "2026-03-30");
  EXPECT_EQ(monday.daily[0].def->id, "d-aid");
  for (const auto& c : monday.weekly) EXPECT_EQ(c.value, 0) << c.def->id;
  // Last week's challenge still counts its XP.
  int64_t withoutWeek = monday.xp;
  db.execute("DELETE FROM settings WHERE key = 'challenge:2026-03-23:w-pages-300'");
  // The week is over, so the 250 XP can come from the stored row alone; deleting the row takes
  // away exactly that amount.
  EXPECT_EQ(result().xp, withoutWeek - 250);
}

TEST(Activity, CountsQuizRunsRedemptionsAndQuizDays) {
  GameActivity a;
  applyQuiz(a, 3, 3, "b1", 15, "2026-03-10", 2);  // first quiz: perfect, fast, at night, never a redemption
  EXPECT_EQ(a.redemptions, 0);
  EXPECT_EQ(a.fastPerfect, 1);
  EXPECT_EQ(a.nightPerfect, 1);
  applyQuiz(a, 1, 3, "b1", std::nullopt, "2026-03-11", 10);
  applyQuiz(a, 3, 3, "b2", std::nullopt, "2026-03-11", 10);
  // The perfect quiz follows one with mistakes on another book, so a redemption is not tied to a
  // book.
  EXPECT_EQ(a.redemptions, 1);
  EXPECT_EQ(a.quizDays, 2);
  EXPECT_EQ(a.quizDayStreak, 2);
  applyQuiz(a, 2, 3, "b2", std::nullopt, "2026-03-13", 10);  // a day missed: the run of quiz days restarts
  EXPECT_EQ(a.quizDayStreak, 1);
  EXPECT_EQ(a.bestQuizDayStreak, 2);
  EXPECT_EQ(a.perBook["b1"].quizzes, 2);
  EXPECT_EQ(a.perBook["b2"].perfect, 1);
  EXPECT_EQ(a.bestDayQuizzes, 2);
  // Four quizzes of three questions make 12, with 3 + 1 + 3 + 2 = 9 right.
  EXPECT_EQ(a.questionsAnswered, 12);
  EXPECT_EQ(a.correctAnswers, 9);

  // Round trip through the stored JSON, and a record that does not parse is empty.
  GameActivity back = parseActivity(activityToJson(a));
  EXPECT_EQ(activityToJson(back), activityToJson(a));
  // A negative count, a fraction, a text that is no date and a day key that is no date: each must
  // fall back to its field's empty value. For `sinceZero` that is -1, because 0 is a real count.
  GameActivity bad = parseActivity(Json::parse(R"({"quizzes": -3, "sinceZero": 2.5, "lastQuizDay": "soon", "byDay": {"x": {}}})"));
  EXPECT_EQ(bad.quizzes, 0);
  EXPECT_EQ(bad.sinceZero, -1);
  EXPECT_FALSE(bad.lastQuizDay);
  EXPECT_TRUE(bad.byDay.empty());
}

// The hours of the day pages were read in come from index look-ups, not from every row: they must be the
// hours the rows give one by one, in zones with daylight saving, with offsets of half and three quarters
// of an hour, and with an offset of seconds (Monrovia until 1972), and for rows of other forms.
TEST_F(GameTest, HoursReadAreTheHoursOfEveryRow) {
  struct Case {
    const char* zone;
    std::vector<std::string> readAt;
  };
  std::vector<std::string> spread;  // a few UTC quarter hours, on days over four years of both seasons
  for (int i = 0; i < 400; ++i) {
    // 37 and 1500 share no factor, so the 400 rows fall on 400 different days.
    int64_t day = utcMs("2016-01-01T00:00:00Z") + static_cast<int64_t>(i * 37 % 1500) * store::kDayMs;
    // Three UTC hours keep the expected hours sparse; more of them could fill the clock and make
    // the comparison blind to an hour set wrongly.
    int64_t hour = std::vector<int64_t>{3, 11, 17}[static_cast<size_t>(i % 3)];
    spread.push_back(store::isoFromMs(day + hour * 3'600'000 + (i * 7 % 60) * 60'000 + i * 1000));
  }
  std::vector<std::string> odd = {"2024-02-29T08:20:00.000Z", "2026-03-01T21:00:00+02:00", "2026-03-01T14:10:00Z",
                                  "2026-13-01T09:00:00.000Z", "not a time", "1969-07-20T20:17:00.000Z",
                                  "1970-03-02T23:50:00.000Z"};
  std::vector<Case> cases = {{"Europe/Berlin", spread}, {"Asia/Kolkata", spread}, {"Asia/Kathmandu", spread},
                             {"America/St_Johns", spread}, {"Africa/Monrovia", odd}, {"Europe/Berlin", odd}};
  for (const auto& c : cases) {
    db.execute("DELETE FROM pages_read");
    store::TimeZone zone(c.zone);
    std::array<bool, 24> expected{};
    int64_t page = 0;
    for (const auto& at : c.readAt) {
      db.execute("INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) VALUES ('b', $1, $2, '2026-03-01', 'd')",
                 {++page, at});
      // A time that cannot be read gives a negative hour and must add nothing.
      if (int h = localHourOf(at, zone); h >= 0) expected[static_cast<size_t>(h)] = true;
    }
    // A row without a real local day counts for nothing, its hour included.
    db.execute("INSERT INTO pages_read (book_id, page, read_at, local_date, device_id) "
               "VALUES ('b', $1, '2026-03-01T00:00:00.000Z', 'someday', 'd')",
               {++page});
    // Guards the test itself: with all 24 hours expected, an answer that simply marked every hour
    // would pass.
    ASSERT_LT(std::count(expected.begin(), expected.end(), true), 24) << c.zone;
    PageDigest digest;
    EXPECT_EQ(loadFacts(db, zone, kToday, digest).readAtHour, expected) << c.zone;
  }
}

TEST_F(GameTest, TheQuizRecordKeepsOnlyTheLastFifteenDays) {
  // Counts down so that the quizzes are recorded oldest first, one a day for 21 days; 10:00 UTC
  // falls on the same date in Berlin.
  for (int i = 20; i >= 0; --i) {
    clock.set(utcMs(store::addDays(kToday, -i) + "T10:00:00Z"));
    recordQuiz(db, clock, 1, 1, std::nullopt, std::nullopt);
  }
  auto a = loadActivity(db);
  EXPECT_EQ(a.byDay.size(), 15u);
  // Today and the 14 days before it make 15 entries.
  EXPECT_EQ(a.byDay.begin()->first, store::addDays(kToday, -14));
  // Trimming the days must not touch the running totals: all 21 quizzes and the run of 21 days are
  // still counted.
  EXPECT_EQ(a.quizzes, 21);
  EXPECT_EQ(a.bestQuizDayStreak, 21);
}

}  // namespace
}  // namespace tomelin::achievements
