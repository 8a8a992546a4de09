/*
 * Turns reading facts, page counts, instants and search text into the answers and short texts the
 * library page shows. The functions work from their arguments and keep no state between calls, so
 * the caller supplies the current time, the zone and the locale. Instants become local calendar
 * fields through the zone before a date is written out. Search has two entries: the one taking
 * rows wraps them in string views and hands over to the one taking SearchBook records, which puts
 * query and fields through the same normalising, ranks the matches and returns positions in the
 * caller's list.
 */
#include "core/library/view/reading.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "core/library/genres/pattern.h"
#include "core/library/shelves/shelf_view.h"
#include "core/store/days.h"

namespace tomelin::library {
namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed straight by LocalTime::weekday, so that field has to count from 0 for Sunday; months
// count from 1 and are shifted by one at the lookup.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string monthDay(const store::LocalTime& t) { return std::string(kMonths[t.month - 1]) + " " + std::to_string(t.day); }
std::string monthDayYear(const store::LocalTime& t) { return monthDay(t) + ", " + std::to_string(t.year); }

// The UTC instant of the local midnight that starts the day of `utcMs`. When the zone kept one offset from
// a day before that midnight up to the instant, the midnight is the instant less the local time of day;
// only around a change of offset is the calendar asked.
int64_t localMidnight(int64_t utcMs, const store::TimeZone& zone) {
  int64_t offset = zone.offsetMs(utcMs);
  int64_t local = utcMs + offset;
  // The double remainder keeps the time of day from going negative before 1970: a local value of
  // -1 gives kDayMs - 1, the last millisecond of its day, where a single % would give -1.
  int64_t midnight = local - (local % store::kDayMs + store::kDayMs) % store::kDayMs - offset;
  auto change = zone.nextTransitionMs(midnight - store::kDayMs);
  if (!change || *change > utcMs) return midnight;
  store::LocalTime t = zone.toLocal(utcMs);
  // Clearing the clock fields lets the zone choose the offset that held at midnight itself. In
  // Berlin on 29 March 2026 at 23:30 +02:00, subtracting 23 h 30 min would land on 23:00 +01:00 of
  // the 28th, because the clocks went forward in between.
  t.hour = t.minute = t.second = t.millisecond = 0;
  return zone.toUtc(t);
}

// Rounds towards the past on both sides of zero: -1 falls in day -1, whereas plain division would
// put it in day 0.
int64_t floorDays(int64_t ms) { return ms >= 0 ? ms / store::kDayMs : -((-ms + store::kDayMs - 1) / store::kDayMs); }

bool contains(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

}  // namespace

bool isCurrentlyReading(const ReadingFacts& facts, const store::TimeZone& zone) {
  if (facts.lastOpenedAt.empty() || !facts.finishedAt.empty() || facts.pagesRead < kCurrentlyReadingPages) return false;
  if (facts.hiddenAt.empty()) return true;
  auto hidden = store::parseIso(facts.hiddenAt, zone);
  if (!hidden) return true;  // a removal time that cannot be read removes nothing
  auto lastRead = store::parseIso(facts.lastReadAt, zone);
  // Strictly later, so a page read at the very instant of the removal does not bring the book
  // back, nor does a last-read time that cannot be parsed.
  return lastRead && *lastRead > *hidden;
}

std::vector<std::string> orderCurrentlyReading(const std::vector<std::string>& byRecency,
                                               const std::vector<std::string>& storedOrder) {
  if (storedOrder.empty() || byRecency.empty()) return byRecency;
  std::vector<std::string> shown{byRecency.front()};
  std::set<std::string> reading(byRecency.begin(), byRecency.end());
  std::set<std::string> listed(storedOrder.begin(), storedOrder.end());
  for (size_t i = 1; i < byRecency.size(); ++i) {
    if (!listed.count(byRecency[i])) shown.push_back(byRecency[i]);
  }
  std::set<std::string> placed(shown.begin(), shown.end());
  for (const auto& id : storedOrder) {
    // The insert doubles as the duplicate check: it fails for the leading book and for an id
    // stored twice. Stored ids no longer being read drop out here.
    if (reading.count(id) && placed.insert(id).second) shown.push_back(id);
  }
  return shown;
}

double readingPace(int64_t pagesRead, int64_t secondsRead) {
  // Both thresholds must be met before the measured pace counts; this also keeps the division
  // below away from zero seconds.
  if (secondsRead < 1800 || pagesRead < 10) return 30;
  double pace = static_cast<double>(pagesRead) / (static_cast<double>(secondsRead) / 3600.0);
  return std::clamp(pace, 5.0, 200.0);
}

std::string estimateText(double hours) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 along with negative
  // values.
  if (!(hours >= 0)) hours = 0;
  if (hours < 1) {
    auto minutes = static_cast<int64_t>(std::llround(hours * 60 / 5) * 5);
    return "~" + std::to_string(std::max<int64_t>(5, minutes)) + " min";
  }
  if (hours < 10) {
    // Counts in half hours so that whole and half come from one rounding: 2.3 h gives 5 halves,
    // "~2.5 h", and 9.9 h gives 20, "~10 h".
    int64_t halves = std::llround(hours * 2);
    std::string whole = std::to_string(halves / 2);
    return "~" + whole + (halves % 2 ? ".5" : "") + " h";
  }
  return "~" + std::to_string(std::llround(hours)) + " h";
}

std::optional<Progress> bookProgress(std::optional<double> currentPage, std::optional<int64_t> totalPages) {
  if (!currentPage || !totalPages || !(*currentPage >= 1) || *totalPages < 1) return std::nullopt;
  Progress p;
  p.total = *totalPages;
  p.page = std::min<int64_t>(std::llround(*currentPage), p.total);
  if (p.page >= p.total) {
    p.percent = 100;
  } else {
    // Short of the last page the percent stays within 1…99: page 1 of 500 would round to 0, and
    // page 499 of 500 to 100.
    p.percent = std::clamp<int64_t>(std::llround(static_cast<double>(p.page) / static_cast<double>(p.total) * 100), 1, 99);
  }
  return p;
}

std::string datesText(std::optional<int64_t> startedMs, std::optional<int64_t> finishedMs, const store::TimeZone& zone) {
  if (startedMs && finishedMs) {
    store::LocalTime s = zone.toLocal(*startedMs), f = zone.toLocal(*finishedMs);
    // Both end days count, so 4 to 9 March is 5 + 1 = 6. The floor of 1 covers a finish dated
    // before the start.
    int64_t days = std::max<int64_t>(
        1, store::daysBetween(store::localDay(zone, *startedMs), store::localDay(zone, *finishedMs)) + 1);
    return monthDay(s) + " → " + monthDay(f) + " · " + std::to_string(days) + (days == 1 ? " day" : " days");
  }
  if (finishedMs) return "Finished " + monthDayYear(zone.toLocal(*finishedMs));
  if (startedMs) return "Started " + monthDayYear(zone.toLocal(*startedMs));
  return "";
}

std::string longDateText(int64_t utcMs, const store::TimeZone& zone) {
  store::LocalTime t = zone.toLocal(utcMs);
  return std::string(kWeekdays[t.weekday]) + ", " + monthDayYear(t);
}

std::string startedAgoText(int64_t startedMs, int64_t nowMs, const store::TimeZone& zone) {
  int64_t days = floorDays(localMidnight(nowMs, zone)) - floorDays(localMidnight(startedMs, zone));
  if (days < 0) return "";
  if (days == 0) return "Started today";
  if (days == 1) return "Started yesterday";
  return "Started " + std::to_string(days) + " days ago";
}

std::string greetingText(int localHour, const std::string& firstName) {
  std::string greeting = localHour < 5    ? "Reading late"
                         : localHour < 12 ? "Good morning"
                         : localHour < 18 ? "Good afternoon"
                                          : "Good evening";
  std::string name = trimSpace(firstName);
  return name.empty() ? greeting : greeting + ", " + name;
}

std::string normaliseSearchText(const std::string& value) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // Lower-casing has to come first, as the loop keeps only a–z and would treat a leftover capital
  // as a gap.
  icu::UnicodeString decomposed = icu::UnicodeString::fromUTF8(lowerCase(value));
  if (U_SUCCESS(status)) decomposed = nfd->normalize(decomposed, status);
  std::string out;
  bool gap = false;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (c >= 0x300 && c <= 0x36F) continue;                // accents split off by the decomposition
    if (c == '\'' || c == 0x2019 || c == 0x2018) continue;  // "O’Brien" is searched as "obrien"
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // The space is written only once another kept character follows, which collapses runs and
      // trims both ends in one pass.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  return out;
}

std::vector<size_t> searchBooks(const std::vector<SearchBook>& books, const std::string& query,
                                const std::string& locale) {
  std::string whole = normaliseSearchText(query);
  if (whole.empty()) return {};
  std::vector<std::string> words;
  std::istringstream in(whole);
  for (std::string w; in >> w;) words.push_back(w);

  struct Hit {
    size_t index;
    int rank;
  };
  std::vector<Hit> hits;
  for (size_t i = 0; i < books.size(); ++i) {
    std::string title = normaliseSearchText(std::string(books[i].title));
    std::string author = normaliseSearchText(std::string(books[i].author));
    // The spaces between fields stop a query word from matching across the end of one field and
    // the start of the next.
    std::string all = title + " " + author + " " + normaliseSearchText(std::string(books[i].genre));
    if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) { return contains(all, w); })) continue;
    int rank = 4;
    // A prefix of characters, not of words: "sle" already puts "Sleep" in the top rank.
    if (title.rfind(whole, 0) == 0) {
      rank = 0;
    } else if (contains(title, whole)) {
      rank = 1;
    } else if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return contains(title, w); })) {
      rank = 2;
    } else if (contains(author, whole)) {
      rank = 3;
    }
    hits.push_back({i, rank});
  }
  TextOrder order(locale);
  // Titles that compare equal within a rank keep the order of `books`, thanks to the stable sort.
  std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return order.compare(books[a.index].title, books[b.index].title) < 0;
  });
  std::vector<size_t> indexes;
  indexes.reserve(hits.size());
  for (const auto& h : hits) indexes.push_back(h.index);
  return indexes;
}

std::vector<size_t> searchBooks(const store::Rows& books, const std::string& query, const std::string& locale) {
  auto view = [](const store::Json& row, const char* field) -> std::string_view {
    auto it = row.find(field);
    // get_ref avoids a copy, so the view points into the row itself and stays valid for the whole
    // search. A missing or non-string field reads as empty.
    return it != row.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
  };
  std::vector<SearchBook> refs;
  refs.reserve(books.size());
  for (const auto& row : books) refs.push_back({view(row, "title"), view(row, "author"), view(row, "genre")});
  return searchBooks(refs, query, locale);
}

}  // namespace tomelin::library
