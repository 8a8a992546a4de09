/*
 * Builds the fixed tables that the engine judges a reader against: achievements, daily challenges
 * and weekly challenges, each entry with a function that yields one number. Achievements start out
 * as families, which give one entry per goal, and as singles; build() merges the two in a set
 * order, works out tiers and texts, and adds the meta trophies last. The public accessors return
 * references to function-local statics, made on first use and not changed afterwards, so callers
 * may hold pointers to entries. An entry is met when its number is at least its goal, so both must
 * be in the same unit.
 */
#include "core/achievements/catalogue.h"

#include <algorithm>
#include <cmath>

namespace tomelin::achievements {

namespace {

using Value = std::function<int64_t(const Facts&)>;

// One step of a family. build() takes the tier from the step's position and not from its goal, so
// rows have to stand from easiest to hardest. The goal also becomes part of the achievement id, so
// no goal may occur twice in a family.
struct Row {
  int64_t goal;
  std::string title;
  std::string description;  // the row's own text; empty for the family's template
};

// A series of achievements that read the same number and differ by goal. The id is joined with
// each goal, as in pages-100, and the engine stores unlocks under the joined id. Changing a family
// id or a goal therefore cuts readers off from the unlocks they have stored.
struct Family {
  std::string id, category, icon;
  Value value;
  std::string templ;  // "<n>" is replaced by the goal
  // Index of the tier the first row gets, from 0 for Bronze to 4 for Diamond. The later rows
  // spread upwards from there, so long-book with 1 starts at Silver.
  int offset;
  std::vector<Row> rows;
  std::string singular = "";  // the template for a goal of 1, where it differs
};

// An achievement that stands alone, with its tier and full text written out. The entries are brace
// lists filled by position, so a new member has to go at the end with a default, or the values in
// singles() land in the wrong members.
struct Single {
  std::string id, category, icon, title, description;
  Tier tier;
  int64_t goal;
  Value value;
  bool secret = false;
};

// Whole hours, rounded down: 7,199 seconds count as 1. A goal in hours is met only once the full
// time is reached, and times have to be added up in seconds before they come here.
int64_t hoursOf(int64_t seconds) { return seconds / 3600; }
int64_t minutesOf(int64_t seconds) { return seconds / 60; }
// Turns a yes or no fact into a number, so that it can be compared with a goal of 1 like any
// count.
int64_t flag(bool b) { return b ? 1 : 0; }
// Percentage of right answers, rounded down, so 134 of 150 (89.3%) gives 89 and misses a goal of
// 90. With fewer than `least` answers the result is 0, which keeps a short lucky start such as 3
// of 3 from winning the trophy. The value can fall again with later mistakes; the engine keeps a
// stored unlock all the same.
int64_t accuracy(const GameActivity& a, int64_t least) {
  // The second test matters when `least` is 0 or less: without it an empty record would divide
  // zero by zero.
  if (a.questionsAnswered < least || a.questionsAnswered == 0) return 0;
  return static_cast<int64_t>(std::floor(static_cast<double>(a.correctAnswers) / static_cast<double>(a.questionsAnswered) * 100.0));
}
// `h` is used as an index without a check, so it must be an hour the container holds. The callers
// below pass constants: 0 to 2 for the night owl, 3 for the secret one, 4 to 6 for the early bird
// and 12 for lunch. A page read at 3 therefore counts for neither the owl nor the early bird.
bool hour(const Facts& f, int h) { return f.readAtHour[static_cast<size_t>(h)]; }

// Replaces the first placeholder only; a template without one comes back as it is. The goal goes
// in with separators, so 2500 in the pages template gives "Read 2,500 pages in total."
std::string fill(const std::string& templ, int64_t goal) {
  std::string out = templ;
  auto at = out.find("<n>");
  // The 3 is the length of the placeholder and has to follow it if it ever changes.
  if (at != std::string::npos) out.replace(at, 3, withThousands(goal));
  return out;
}

// Built once and returned by reference. build() calls this twice within one find_if, for begin and
// for end, which works only because both calls give the same list.
const std::vector<Family>& families() {
  // Each lambda must return the unit its template names, because the row goals are compared with
  // it directly: the hours family converts its fact from seconds first. The goals of perfect-run
  // skip 10; the single achievement perfect-streak covers that step with the same field.
  static const std::vector<Family> list = {
      {"pages", "Pages", "📄", [](const Facts& f) { return f.pagesTotal; }, "Read <n> pages in total.", 0,
       {{1, "First Page", "Read your very first page in Tomelin."}, {10, "Warming Up", ""}, {50, "Getting Into It", ""},
        {100, "Century", ""}, {250, "Page Turner", ""}, {500, "Five Hundred", ""}, {1000, "Thousand Pages", ""},
        {2500, "Paper Mountain", ""}, {5000, "Five Thousand", ""}, {10000, "Ten Thousand", ""},
        {25000, "Endless Shelf", ""}, {50000, "Library in Your Head", ""}, {100000, "Hundred Thousand", ""}}},
      {"day-pages", "Pages", "🔥", [](const Facts& f) { return f.maxPagesInDay; }, "Read <n> pages in a single day.", 0,
       {{25, "Good Day", ""}, {50, "Big Day", ""}, {100, "Marathon Day", ""}, {200, "Unstoppable", ""}}},
      {"books", "Books", "📚", [](const Facts& f) { return f.booksFinished; }, "Finish <n> books.", 0,
       {{1, "First Book", "Finish your first book."}, {2, "Second Chapter", "Finish your second book."},
        {3, "Hat Trick", "Finish three books."}, {5, "Handful", ""}, {10, "Double Digits", ""}, {25, "Bookshelf", ""},
        {50, "Fifty Books", ""}, {75, "Seventy-Five", ""}, {100, "Hundred Club", ""}, {250, "Living Library", ""}}},
      {"long-book", "Books", "🧱", [](const Facts& f) { return f.longestFinished; }, "Finish a book of <n>+ pages.", 1,
       {{300, "Thick One", "Finish a book of 300 pages or more."}, {500, "Doorstopper", "Finish a book of 500 pages or more."},
        {800, "Epic", "Finish a book of 800 pages or more."}}},
      {"library", "Books", "🗄", [](const Facts& f) { return f.booksAdded; }, "Have <n> books in your library.", 0,
       {{5, "Collector", ""}, {25, "Curator", ""}, {100, "Archivist", ""}}},
      {"streak", "Streaks & habits", "🔥", [](const Facts& f) { return f.streakLongest; },
       "Meet your daily goal <n> days in a row.", 0,
       {{3, "On a Roll", ""}, {7, "Full Week", ""}, {14, "Fortnight", ""}, {30, "Monthly Habit", ""},
        {60, "Two Months Strong", ""}, {100, "Hundred-Day Streak", ""}, {180, "Half a Year", ""}, {365, "Year of Reading", ""}}},
      {"goal-days", "Streaks & habits", "🎯", [](const Facts& f) { return f.goalMetDays; }, "Meet your daily goal on <n> days.", 0,
       {{1, "Goal!", "Meet your daily goal for the first time."}, {10, "Reliable", ""}, {50, "Dedicated", ""},
        {100, "Committed", ""}, {365, "Every Day Counts", ""}}},
      {"overachiever", "Streaks & habits", "🚀", [](const Facts& f) { return f.overachieverDays; },
       "Read double your daily goal on <n> days.", 1,
       {{1, "Overachiever", "Read double your daily goal in one day."}, {10, "Habitual Overachiever", ""}}},
      {"perfect-week", "Streaks & habits", "🌟", [](const Facts& f) { return f.perfectWeeks; },
       "Have <n> perfect weeks (goal met every day, Monday to Sunday).", 1,
       {{1, "Perfect Week", "Meet your goal every day from Monday to Sunday."}, {4, "Perfect Month of Weeks", ""},
        {12, "Perfect Season", ""}}},
      {"days-read", "Streaks & habits", "📆", [](const Facts& f) { return f.daysRead; }, "Read on <n> different days.", 0,
       {{7, "Regular", ""}, {30, "Thirty Days", ""}, {100, "Hundred Days", ""}, {365, "A Year of Days", ""}}},
      {"hours", "Time", "⏱", [](const Facts& f) { return hoursOf(f.readingSeconds); }, "Spend <n> hours reading in total.", 0,
       {{1, "First Hour", ""}, {10, "Ten Hours", ""}, {50, "Fifty Hours", ""}, {100, "Hundred Hours", ""},
        {500, "Five Hundred Hours", ""}, {1000, "Thousand Hours", ""}},
       "Spend <n> hour reading in total."},
      {"day-hours", "Time", "☕", [](const Facts& f) { return hoursOf(f.maxSecondsInDay); }, "Read for <n> hours in a single day.", 0,
       {{1, "Hour of Reading", "Read for an hour in a single day."}, {2, "Deep Dive", "Read for two hours in a single day."},
        {4, "Lost in a Book", "Read for four hours in a single day."}}},
      {"genres", "Explorer", "🧭", [](const Facts& f) { return f.genresRead; }, "Read books from <n> different genres.", 0,
       {{2, "Curious", ""}, {3, "Explorer", ""}, {5, "Well Rounded", ""}, {10, "Renaissance Reader", ""}}},
      {"genres-finished", "Explorer", "🗺", [](const Facts& f) { return f.genresFinished; },
       "Finish books in <n> different genres.", 1, {{3, "Genre Hopper", ""}, {5, "Cartographer", ""}}},
      {"highlights", "Highlights & notes", "🖍", [](const Facts& f) { return f.highlights; }, "Make <n> highlights.", 0,
       {{1, "First Highlight", "Highlight something worth remembering."}, {25, "Marker", ""}, {100, "Highlighter Pro", ""},
        {500, "Annotator", ""}}},
      {"note-words", "Highlights & notes", "📝", [](const Facts& f) { return f.noteWords; }, "Write <n> words of notes.", 0,
       {{1, "First Note", "Write your first note beside a book."}, {500, "Note Taker", ""}, {2500, "Thinker", ""},
        {10000, "Author in Residence", ""}}},
      {"study", "Study & recall", "🎓", [](const Facts& f) { return f.studySessions; }, "Complete <n> Book Study sessions.", 0,
       {{1, "First Study Session", "Complete a Book Study session."}, {10, "Reviewer", ""}, {50, "Lifelong Learner", ""}}},
      {"mastered", "Study & recall", "🏅", [](const Facts& f) { return f.booksMastered; },
       "Master <n> books (every planned review done).", 2,
       {{1, "Mastered", "Complete every planned review of a book (four or more)."}, {5, "Master of Five", ""}}},
      {"quizzes", "Daroru Vuv", "🧠", [](const Facts& f) { return f.activity.quizzes; }, "Answer <n> Daroru Vuv quizzes.", 0,
       {{1, "Quizzed", "Answer your first Daroru Vuv quiz."}, {10, "Curious Mind", ""}, {25, "Quiz Regular", ""},
        {50, "Quiz Enthusiast", ""}, {100, "Quiz Master", ""}, {250, "Quiz Veteran", ""}, {500, "Quiz Legend", ""},
        {1000, "Thousand Questions Deep", ""}}},
      {"perfect", "Daroru Vuv", "💯", [](const Facts& f) { return f.activity.perfectQuizzes; },
       "Get <n> quizzes completely right.", 0,
       {{1, "Perfect Recall", "Get every question of a quiz right."}, {5, "Clear Head", ""}, {10, "Retainer", ""},
        {25, "Sharp Mind", ""}, {50, "Steel Trap", ""}, {100, "Photographic", ""}, {250, "Total Recall", ""},
        {500, "Memory Palace", ""}}},
      {"correct-answers", "Daroru Vuv", "✅", [](const Facts& f) { return f.activity.correctAnswers; },
       "Answer <n> Daroru Vuv questions correctly.", 0,
       {{10, "Right on Target", ""}, {50, "Fifty Right", ""}, {100, "Hundred Right", ""}, {500, "Five Hundred Right", ""},
        {1000, "Thousand Right", ""}, {2500, "Walking Encyclopedia", ""}}},
      {"perfect-run", "Daroru Vuv", "🔥", [](const Facts& f) { return f.activity.bestPerfectStreak; },
       "Get <n> quizzes in a row completely right.", 0,
       {{3, "Hot Streak", ""}, {5, "On Fire", ""}, {25, "Untouchable", ""}, {50, "Flawless Fifty", ""}}},
      {"quiz-day", "Daroru Vuv", "📅", [](const Facts& f) { return f.activity.bestDayQuizzes; }, "Answer <n> quizzes in one day.", 0,
       {{10, "Quiz Session", ""}, {25, "Quiz Marathon", ""}, {50, "Quiz Ironman", ""}}},
      {"quiz-days", "Daroru Vuv", "🗓", [](const Facts& f) { return f.activity.quizDays; }, "Answer quizzes on <n> different days.", 0,
       {{7, "Weekly Learner", ""}, {30, "Monthly Learner", ""}, {100, "Hundred Days of Recall", ""}}},
      {"quiz-day-streak", "Daroru Vuv", "⛓", [](const Facts& f) { return f.activity.bestQuizDayStreak; },
       "Answer a quiz <n> days in a row.", 0,
       {{3, "Three Days of Recall", ""}, {7, "Week of Recall", ""}, {30, "Month of Recall", ""}}},
      {"quiz-books", "Daroru Vuv", "📚",
       [](const Facts& f) {
         // Each map entry counts once, however many quizzes it holds, and an entry whose quiz
         // count is 0 is left out.
         return static_cast<int64_t>(std::count_if(f.activity.perBook.begin(), f.activity.perBook.end(),
                                                   [](const auto& b) { return b.second.quizzes > 0; }));
       },
       "Answer quizzes in <n> different books.", 0, {{3, "Tested Across Books", ""}, {10, "Well-Tested Library", ""}}},
      {"aid-pages", "Pace & focus", "🏃", [](const Facts& f) { return f.activity.pacerPages + f.activity.rsvpPages; },
       "Read <n> pages with the pacer or RSVP.", 0, {{25, "Paced", ""}, {100, "Steady Rhythm", ""}, {500, "Metronome", ""}}},
      {"wpm", "Pace & focus", "💨", [](const Facts& f) { return std::max(f.activity.maxPacerWpm, f.activity.maxRsvpWpm); },
       "Finish a page with the pacer or RSVP at <n> words per minute or faster.", 0,
       {{300, "Quick Reader", ""}, {400, "Speed Reader", ""}, {500, "Lightning", ""}, {700, "Supersonic", ""}}},
      {"focus", "Pace & focus", "🍅", [](const Facts& f) { return hoursOf(f.focusSeconds); }, "Spend <n> hours in Hyperfocus.", 0,
       {{1, "First Focus", "Spend 25 minutes in Hyperfocus with the Pomodoro timer."}, {10, "Focused", ""},
        {50, "Deep Worker", ""}, {100, "Monk Mode", ""}}},
  };
  return list;
}

// Gives a fresh list on each call; build() asks for it once. The order here has no effect on the
// display, which follows the id list in build(). These ids are used for storage as they stand, so
// a renamed one no longer matches its stored unlock.
std::vector<Single> singles() {
  using A = GameActivity;
  // Makes a reader for one int64_t field of the activity record. The member pointer is captured by
  // value, so the returned function stays valid after `act` is gone. Fields of another type, such
  // as the bool lastQuizPerfect, don't fit and need a lambda of their own.
  auto act = [](int64_t A::*field) { return [field](const Facts& f) { return f.activity.*field; }; };
  // Goals are in the unit of the function beside them: percent for the two accuracy entries,
  // minutes for focus-day (6,000 seconds give 100), words per minute for secret-speed. Two entries
  // may read one field with different goals, as quick-recall with 1 and quick-recall-10 with 10
  // do.
  return {
      {"book-one-day", "Books", "⚡", "In One Sitting", "Finish a book within a single day of starting it.", Tier::Gold, 1,
       [](const Facts& f) { return f.finishedInOneDay; }},
      {"book-one-week", "Books", "🗓", "Week Reader", "Finish a book within seven days of starting it.", Tier::Silver, 1,
       [](const Facts& f) { return f.finishedInOneWeek; }},
      {"book-two-week", "Books", "✌️", "Double Feature", "Finish two books within the same seven days.", Tier::Gold, 1,
       [](const Facts& f) { return f.twoBooksInAWeek; }},
      {"comeback", "Streaks & habits", "🔄", "The Comeback", "Return to reading after a week or more away.", Tier::Silver, 1,
       [](const Facts& f) { return f.comebacks; }},
      {"weekend", "Streaks & habits", "🛋", "Weekend Warrior", "Read on both Saturday and Sunday of the same weekend.",
       Tier::Bronze, 1, [](const Facts& f) { return f.weekendsBothDays; }},
      {"early-bird", "Time", "🌅", "Early Bird", "Read a page before 7 in the morning.", Tier::Silver, 1,
       [](const Facts& f) { return flag(hour(f, 4) || hour(f, 5) || hour(f, 6)); }},
      {"night-owl", "Time", "🦉", "Night Owl", "Read a page after midnight.", Tier::Silver, 1,
       [](const Facts& f) { return flag(hour(f, 0) || hour(f, 1) || hour(f, 2)); }},
      {"lunch", "Time", "🥪", "Lunch Break Reader", "Read a page between noon and 1 pm.", Tier::Bronze, 1,
       [](const Facts& f) { return flag(hour(f, 12)); }},
      {"shelf-cleared", "Explorer", "🧹", "Shelf Cleared", "Finish every book on a shelf (at least three books).",
       Tier::Platinum, 1, [](const Facts& f) { return f.shelvesCleared; }},
      {"all-colors", "Highlights & notes", "🌈", "Full Palette", "Use all eight highlight colours.", Tier::Silver, 8,
       [](const Facts& f) { return f.highlightColors; }},
      {"book-highlights", "Highlights & notes", "✨", "Well Marked", "Make 20 highlights in one book.", Tier::Silver, 20,
       [](const Facts& f) { return f.maxHighlightsInBook; }},
      {"notes-books", "Highlights & notes", "🗒", "Notes Everywhere", "Keep notes on 5 different books.", Tier::Gold, 5,
       [](const Facts& f) { return f.booksWithNotes; }},
      {"perfect-streak", "Daroru Vuv", "🎯", "Flawless Ten", "Get 10 quizzes in a row completely right.", Tier::Platinum, 10,
       act(&A::bestPerfectStreak)},
      {"retain-accuracy-90", "Daroru Vuv", "🏹", "Sharpshooter", "Keep 90% of your answers right over at least 50 questions.",
       Tier::Gold, 90, [](const Facts& f) { return accuracy(f.activity, 50); }},
      {"retain-accuracy-95", "Daroru Vuv", "🎯", "Marksman", "Keep 95% of your answers right over at least 150 questions.",
       Tier::Platinum, 95, [](const Facts& f) { return accuracy(f.activity, 150); }},
      {"perfect-day", "Daroru Vuv", "🌟", "Perfect Day", "Get 10 quizzes completely right in one day.", Tier::Gold, 10,
       act(&A::bestDayPerfect)},
      {"book-mastery", "Daroru Vuv", "👑", "Book Mastery", "Get 25 quizzes completely right in a single book.",
       Tier::Platinum, 25,
       [](const Facts& f) {
         // The best single book decides, not the sum: 20 perfect quizzes in one book and 10 in
         // another give 20, short of the goal of 25. With no books the value stays 0.
         int64_t best = 0;
         for (const auto& [book, b] : f.activity.perBook) best = std::max(best, b.perfect);
         return best;
       }},
      {"redemption", "Daroru Vuv", "💪", "Redemption", "Get a quiz completely right straight after one with mistakes.",
       Tier::Bronze, 1, act(&A::redemptions)},
      {"quick-recall", "Daroru Vuv", "⚡", "Quick Recall", "Get a quiz completely right within 20 seconds.", Tier::Silver, 1,
       act(&A::fastPerfect)},
      {"quick-recall-10", "Daroru Vuv", "🌩", "Lightning Mind", "Get 10 quizzes completely right within 20 seconds each.",
       Tier::Gold, 10, act(&A::fastPerfect)},
      {"secret-night-quiz", "Secret", "🌌", "Midnight Scholar", "Get a quiz completely right between midnight and 4 am.",
       Tier::Gold, 1, act(&A::nightPerfect), true},
      {"secret-comeback-quiz", "Secret", "🦅", "Phoenix", "Get 5 quizzes in a row right after getting one completely wrong.",
       Tier::Gold, 1, act(&A::phoenix), true},
      {"pacer-first", "Pace & focus", "⏵", "In Sync", "Read a whole page with the pacer.", Tier::Bronze, 1, act(&A::pacerPages)},
      {"rsvp-first", "Pace & focus", "⚡", "Rapid Fire", "Read a whole page with RSVP.", Tier::Bronze, 1, act(&A::rsvpPages)},
      {"training", "Pace & focus", "🏋", "Trained Up", "Reach your training-mode target speed.", Tier::Gold, 1,
       act(&A::trainingTargets)},
      {"focus-day", "Pace & focus", "🧘", "Four Tomatoes", "Spend 100 minutes in Hyperfocus in one day.", Tier::Gold, 100,
       [](const Facts& f) { return minutesOf(f.maxFocusInDay); }},
      {"secret-3am", "Secret", "🌙", "Witching Hour", "Read a page between 3 and 4 in the morning.", Tier::Gold, 1,
       [](const Facts& f) { return flag(hour(f, 3)); }, true},
      {"secret-pi", "Secret", "🥧", "Pi Day", "Read on March 14.", Tier::Silver, 1,
       [](const Facts& f) { return flag(f.readOnPiDay); }, true},
      {"secret-new-year", "Secret", "🎆", "New Year, New Pages", "Read on January 1.", Tier::Silver, 1,
       [](const Facts& f) { return flag(f.readOnNewYear); }, true},
      {"secret-halloween", "Secret", "🎃", "Spooky Reads", "Read on October 31.", Tier::Silver, 1,
       [](const Facts& f) { return flag(f.readOnHalloween); }, true},
      {"secret-reread", "Secret", "🔁", "Déjà Vu", "Open a book again after finishing it.", Tier::Silver, 1,
       [](const Facts& f) { return f.rereads; }, true},
      {"secret-speed", "Secret", "🛸", "Speed Demon", "Finish a page at 1,000 words per minute.", Tier::Platinum, 1000,
       [](const Facts& f) { return std::max(f.activity.maxPacerWpm, f.activity.maxRsvpWpm); }, true},
      {"secret-rainbow", "Secret", "🦄", "Rainbow Book", "Use all eight highlight colours in one book.", Tier::Gold, 1,
       [](const Facts& f) { return f.rainbowBooks; }, true},
      {"secret-200", "Secret", "🌋", "Volcanic", "Read triple your daily goal in one day... twice.", Tier::Gold, 2,
       [](const Facts& f) { return f.tripleGoalDays; }, true},
  };
}

// Fills Achievement by position, so the order has to match the struct in the header. The two bools
// side by side are secret and then meta, and swapping them would still compile. XP isn't written
// in the table but follows from the tier.
Achievement fromSingle(const Single& s) {
  return {s.id, s.category, s.icon, s.title, s.description, s.tier, tierXp(s.tier), s.goal, s.secret, false, s.value};
}

// Walks the id list once. Each id is looked up among the families first and then among the
// singles, so a family would hide a single of the same id. An id found in neither adds nothing,
// and a definition whose id isn't listed never reaches the catalogue, so a new achievement needs
// both the definition and a place in the list.
std::vector<Achievement> build() {
  // The display order interleaves families and single achievements.
  static const std::vector<std::string> order = {
      "pages", "day-pages", "books", "book-one-day", "book-one-week", "book-two-week", "long-book", "library", "streak",
      "goal-days", "overachiever", "perfect-week", "days-read", "comeback", "weekend", "hours", "day-hours", "early-bird",
      "night-owl", "lunch", "genres", "genres-finished", "shelf-cleared", "highlights", "all-colors", "book-highlights",
      "note-words", "notes-books", "study", "mastered", "quizzes", "perfect", "correct-answers", "perfect-run",
      "perfect-streak", "retain-accuracy-90", "retain-accuracy-95", "quiz-day", "perfect-day", "quiz-days",
      "quiz-day-streak", "quiz-books", "book-mastery", "redemption", "quick-recall", "quick-recall-10",
      "secret-night-quiz", "secret-comeback-quiz", "pacer-first", "rsvp-first", "aid-pages", "wpm", "training", "focus",
      "focus-day", "secret-3am", "secret-pi", "secret-new-year", "secret-halloween", "secret-reread", "secret-speed",
      "secret-rainbow", "secret-200"};
  // A local list is enough, since fromSingle copies the strings and the function into the result.
  std::vector<Single> single = singles();
  std::vector<Achievement> out;
  for (const std::string& id : order) {
    auto fam = std::find_if(families().begin(), families().end(), [&](const Family& f) { return f.id == id; });
    if (fam != families().end()) {
      int rows = static_cast<int>(fam->rows.size());
      for (int u = 0; u < rows; ++u) {
        const Row& row = fam->rows[static_cast<size_t>(u)];
        // Spreads the rows evenly over the tiers from the offset up. The multiplication has to
        // come before the integer division. With 13 rows and offset 0, counting from 0, row 3
        // gives 15 / 13 = 1 (Silver) and row 12 gives 60 / 13 = 4 (Diamond). A short family may
        // end lower: long-book, with offset 1 and 3 rows, gives 1, 2 and 3 and stops at Platinum.
        Tier tier = static_cast<Tier>(std::min(4, fam->offset + u * (5 - fam->offset) / rows));
        // The row's own text wins, then the singular for a goal of 1, then the template. In the
        // hours family a goal of 1 gives "Spend 1 hour reading in total." and 1000 gives "Spend
        // 1,000 hours reading in total."
        std::string description = !row.description.empty() ? row.description
                                  : row.goal == 1 && !fam->singular.empty() ? fill(fam->singular, row.goal)
                                                                            : fill(fam->templ, row.goal);
        // A copy, so that the exception below changes this one row and not the function the whole
        // family shares.
        Value value = fam->value;
        // The first focus trophy needs one Pomodoro session (25 minutes), not a whole hour.
        if (fam->id == "focus" && u == 0) value = [](const Facts& f) { return flag(f.focusSeconds >= 1500); };
        // The id takes the plain number, as in pages-1000, while the text shows 1,000. Both flags
        // are false, so a family row is neither secret nor meta.
        out.push_back({fam->id + "-" + std::to_string(row.goal), fam->category, fam->icon, row.title, description, tier,
                       tierXp(tier), row.goal, false, false, value});
      }
      continue;
    }
    auto s = std::find_if(single.begin(), single.end(), [&](const Single& x) { return x.id == id; });
    if (s != single.end()) out.push_back(fromSingle(*s));
  }
  // A trophy for the number of other achievements reached. Its value is an empty std::function,
  // and calling that throws std::bad_function_call, so a caller must test `meta` before it uses
  // `value`.
  auto meta = [](const std::string& id, const std::string& title, int64_t goal, Tier tier) {
    return Achievement{id, "Trophies", "🏆", title, "Unlock " + std::to_string(goal) + " achievements.", tier,
                       tierXp(tier), goal, false, true, nullptr};
  };
  // Added after the loop, so these come last. Meta trophies aren't counted themselves, so a goal
  // here must not exceed the number of ordinary entries, or it could not be reached.
  out.push_back(meta("meta-10", "Collector of Trophies", 10, Tier::Silver));
  out.push_back(meta("meta-50", "Trophy Hunter", 50, Tier::Gold));
  out.push_back(meta("meta-100", "Completionist", 100, Tier::Platinum));
  return out;
}

// The field is chosen by member pointer, so one function serves pages, seconds and the other
// counts. An empty list gives 0.
int64_t sumOf(const std::vector<DayRecord>& days, int64_t DayRecord::*field) {
  int64_t n = 0;
  for (const auto& d : days) n += d.*field;
  return n;
}

// Reads the first record as the day being judged and ignores further ones. An empty list gives 0
// instead of touching days[0].
int64_t today(const std::vector<DayRecord>& days, int64_t DayRecord::*field) { return days.empty() ? 0 : days[0].*field; }

}  // namespace

// Indexed by the numeric value of the enum, so the names must keep the order of Tier; the same
// holds for the two tables below. The strings are literals, so the returned pointer stays valid.
const char* tierName(Tier tier) {
  static const char* names[] = {"bronze", "silver", "gold", "platinum", "diamond"};
  return names[static_cast<int>(tier)];
}

const char* tierLabel(Tier tier) {
  static const char* labels[] = {"Bronze", "Silver", "Gold", "Platinum", "Diamond"};
  return labels[static_cast<int>(tier)];
}

// Read while the catalogue is built and kept in each entry's xp. The engine adds up XP afresh from
// the unlocked entries, so a change here also alters the totals for achievements won long ago.
int64_t tierXp(Tier tier) {
  static const int64_t xp[] = {25, 50, 100, 250, 500};
  return xp[static_cast<int>(tier)];
}

// Works on the digits without the sign, which is put back at the end, so -1000 gives -1,000 and no
// comma can follow the minus.
std::string withThousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the number of digits left is a multiple of three. For 1234567 that is
    // at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test on i keeps 100000, with 6
    // digits, from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Each achievement carries its category as plain text, so a category renamed in the tables above
// has to be renamed here in the same words. "Trophies" is the one that build() gives to the meta
// entries.
const std::vector<std::string>& categories() {
  static const std::vector<std::string> list = {"Pages", "Books", "Streaks & habits", "Time", "Explorer", "Highlights & notes",
                                                "Study & recall", "Daroru Vuv", "Pace & focus", "Trophies", "Secret"};
  return list;
}

// The engine's achievement states point at entries of this list, so it must stay alive and unmoved
// for the whole run, which the static ensures.
const std::vector<Achievement>& achievementCatalogue() {
  static const std::vector<Achievement> list = build();
  return list;
}

// The engine offers three of these a day, picked by a hash of the day and the id, so adding or
// renaming an entry can change the picks of the current day. The d- prefix keeps these ids apart
// from the weekly ones, which matters because the engine looks up a stored challenge's XP by id
// alone.
const std::vector<Challenge>& dailyChallenges() {
  using D = DayRecord;
  // The functions kept in the static list hold the member pointer by value, so they don't depend
  // on `t`, which lives only for this call.
  auto t = [](int64_t D::*field) { return [field](const std::vector<DayRecord>& d) { return today(d, field); }; };
  static const std::vector<Challenge> list = {
      {"d-pages-20", "📄", "Read 20 pages today", 30, 20, t(&D::pages)},
      {"d-pages-40", "📚", "Read 40 pages today", 50, 40, t(&D::pages)},
      {"d-goal", "🎯", "Meet your daily goal", 30, 1, [](const std::vector<DayRecord>& d) { return flag(!d.empty() && d[0].goalMet); }},
      {"d-goal-150", "🚀", "Read 1.5× your daily goal", 50, 150,
       [](const std::vector<DayRecord>& d) {
         // The value is in percent to fit the goal of 150. The tiny addition makes up for rounding
         // in the product: 0.29 * 100 comes out just under 29 as a double and would be floored to
         // 28.
         return d.empty() ? 0 : static_cast<int64_t>(std::floor(d[0].goalRatio * 100 + 1e-9));
       }},
      {"d-morning", "🌅", "Read 10 pages before noon", 40, 10, t(&D::morningPages)},
      {"d-time-30", "⏱", "Read for 30 minutes", 30, 30, [](const std::vector<DayRecord>& d) { return minutesOf(today(d, &D::seconds)); }},
      {"d-time-60", "☕", "Read for an hour", 50, 60, [](const std::vector<DayRecord>& d) { return minutesOf(today(d, &D::seconds)); }},
      {"d-focus", "🍅", "Complete a 25-minute Hyperfocus", 30, 25,
       [](const std::vector<DayRecord>& d) { return minutesOf(today(d, &D::focusSeconds)); }},
      {"d-highlights", "🖍", "Make 3 highlights", 30, 3, t(&D::highlights)},
      {"d-quiz", "🧠", "Answer 3 Daroru Vuv quizzes", 40, 3, t(&D::quizzes)},
      {"d-perfect", "💯", "Get a quiz completely right", 40, 1, t(&D::perfectQuizzes)},
      {"d-aid", "⏵", "Read 5 pages with the pacer or RSVP", 40, 5, t(&D::aidPages)},
  };
  return list;
}

// Time goals are in minutes, and the seconds of all days are summed before they are converted: 50
// seconds on each of six days make 300 seconds, or 5 minutes, where converting day by day would
// give 0.
const std::vector<Challenge>& weeklyChallenges() {
  using D = DayRecord;
  auto sum = [](int64_t D::*field) { return [field](const std::vector<DayRecord>& d) { return sumOf(d, field); }; };
  static const std::vector<Challenge> list = {
      {"w-pages-150", "📄", "Read 150 pages this week", 150, 150, sum(&D::pages)},
      {"w-pages-300", "📚", "Read 300 pages this week", 250, 300, sum(&D::pages)},
      {"w-goal-5", "🎯", "Meet your goal on 5 days", 200, 5,
       [](const std::vector<DayRecord>& d) {
         // Counts days, so a day far beyond its goal still adds only 1.
         return static_cast<int64_t>(std::count_if(d.begin(), d.end(), [](const DayRecord& r) { return r.goalMet; }));
       }},
      {"w-days-6", "📆", "Read on 6 days this week", 150, 6,
       [](const std::vector<DayRecord>& d) {
         // A single page makes a day count; reading time without a finished page count does not.
         return static_cast<int64_t>(std::count_if(d.begin(), d.end(), [](const DayRecord& r) { return r.pages > 0; }));
       }},
      {"w-book", "🏁", "Finish a book this week", 250, 1, sum(&D::booksFinished)},
      {"w-hours-3", "⏱", "Read for 3 hours this week", 200, 180,
       [](const std::vector<DayRecord>& d) { return minutesOf(sumOf(d, &D::seconds)); }},
      {"w-highlights", "🖍", "Make 15 highlights this week", 150, 15, sum(&D::highlights)},
      {"w-study", "🎓", "Complete 2 Book Study sessions", 200, 2, sum(&D::studySessions)},
      {"w-quiz", "🧠", "Answer 15 Daroru Vuv quizzes", 200, 15, sum(&D::quizzes)},
      {"w-focus", "🍅", "Spend 2 hours in Hyperfocus", 200, 120,
       [](const std::vector<DayRecord>& d) { return minutesOf(sumOf(d, &D::focusSeconds)); }},
  };
  return list;
}

}  // namespace tomelin::achievements
