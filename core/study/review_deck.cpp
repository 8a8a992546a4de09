/*
 * Schedules the spaced-repetition cards of a book and keeps them in a JSON setting. A deck travels
 * as a plain vector: loadDeck reads it, rateCard or addMissedItems changes it in memory, and
 * nothing lasts until saveDeck writes the whole list back. Due times are ISO text, turned into
 * Unix milliseconds for comparison, and the current time comes from the caller, so no function
 * here reads a clock. parseDeck drops or repairs stored entries before the schedule's maths sees
 * them.
 */
#include "core/study/review_deck.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/library/formats/book_text.h"
#include "core/library/genres/pattern.h"
#include "core/store/days.h"
#include "core/store/ids.h"
#include "core/store/settings.h"

namespace tomelin::study {

namespace {

const store::TimeZone& utc() {
  static const store::TimeZone zone("UTC");
  return zone;
}

std::optional<int64_t> dueMs(const DeckCard& card) { return store::parseIso(card.due, utc()); }

// Two decimals keep repeated steps of 0.15 and 0.2 from piling up binary error: six misses from
// 2.5 land exactly on 1.3.
double roundEase(double ease) { return std::round(ease * 100) / 100; }

// Rounds halves up, as the numbers shown to the reader always have been.
int64_t roundHalfUp(double x) { return static_cast<int64_t>(std::floor(x + 0.5)); }

std::string deckKey(const std::string& bookId) { return "retain_deck:" + bookId; }

bool isText(const Json& card, const char* field) { return card.contains(field) && card[field].is_string(); }

// A missing, non-numeric, negative or non-finite value gives the fallback; a fraction is rounded,
// so 2.5 reads as 3.
int64_t wholeOr(const Json& card, const char* field, int64_t fallback) {
  if (!card.contains(field) || !card[field].is_number()) return fallback;
  double v = card[field].get<double>();
  return std::isfinite(v) && v >= 0 ? roundHalfUp(v) : fallback;
}

}  // namespace

DeckCard newCard(const std::string& id, const std::string& front, const std::string& back, const std::string& source,
                 const std::string& label, const std::string& now) {
  DeckCard c;
  c.id = id;
  c.front = front;
  c.back = back;
  c.source = source;
  c.label = label;
  c.created = c.due = now;
  return c;
}

std::vector<DeckCard> parseDeck(const Json& value) {
  std::vector<DeckCard> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    if (!v.is_object() || !isText(v, "id") || !isText(v, "front") || !isText(v, "back") || !isText(v, "due")) continue;
    DeckCard c;
    c.id = v["id"];
    c.front = v["front"];
    c.back = v["back"];
    c.due = v["due"];
    c.source = isText(v, "source") && v["source"] == "flashcard" ? "flashcard" : "missed";
    c.label = isText(v, "label") ? v["label"].get<std::string>() : "";
    c.created = isText(v, "created") ? v["created"].get<std::string>() : c.due;
    c.interval = wholeOr(v, "interval", 0);
    c.reps = wholeOr(v, "reps", 0);
    c.lapses = wholeOr(v, "lapses", 0);
    // Without a usable number the default of 2.5 stays; a stored 1.1 is raised to 1.3.
    if (v.contains("ease") && v["ease"].is_number() && std::isfinite(v["ease"].get<double>()))
      c.ease = std::max(kMinEase, roundEase(v["ease"].get<double>()));
    out.push_back(std::move(c));
  }
  return out;
}

Json cardToJson(const DeckCard& c) {
  return {{"id", c.id},           {"front", c.front}, {"back", c.back},         {"source", c.source},
          {"label", c.label},     {"created", c.created}, {"due", c.due},       {"interval", c.interval},
          {"ease", c.ease},       {"reps", c.reps},   {"lapses", c.lapses}};
}

Json deckToJson(const std::vector<DeckCard>& cards) {
  Json out = Json::array();
  for (const auto& c : cards) out.push_back(cardToJson(c));
  return out;
}

std::optional<Rating> parseRating(const std::string& text) {
  if (text == "again") return Rating::Again;
  if (text == "hard") return Rating::Hard;
  if (text == "good") return Rating::Good;
  if (text == "easy") return Rating::Easy;
  return std::nullopt;
}

DeckCard rateCard(DeckCard card, Rating rating, int64_t nowMs) {
  switch (rating) {
    // Returns early, because a miss must skip the success count and the whole-day due time set
    // after the switch.
    case Rating::Again:
      card.lapses += 1;
      card.reps = 0;
      card.interval = 0;
      card.ease = std::max(kMinEase, roundEase(card.ease - 0.2));
      card.due = store::isoFromMs(nowMs + kAgainMs);
      return card;
    case Rating::Hard:
      // An interval of 3 gives 3.6 and so 4 days; a new card's 0 is raised to 1, or it would be
      // due again at once.
      card.interval = std::max<int64_t>(1, roundHalfUp(static_cast<double>(card.interval) * 1.2));
      card.ease = std::max(kMinEase, roundEase(card.ease - 0.15));
      break;
    case Rating::Good:
    case Rating::Easy: {
      bool easy = rating == Rating::Easy;
      // reps still holds the count before this rating. The first two successes take fixed steps
      // and later ones multiply, so 3 days at ease 2.5 give 7.5, rounded to 8.
      if (card.reps == 0)
        card.interval = easy ? 4 : 1;
      else if (card.reps == 1)
        card.interval = easy ? 6 : 3;
      else  // a card with successes but no interval (never written so by this program) still waits a day
        card.interval = std::max<int64_t>(1, roundHalfUp(static_cast<double>(card.interval) * card.ease * (easy ? 1.3 : 1.0)));
      // Raised after the interval is worked out, so the gain first counts at a later rating.
      if (easy) card.ease = roundEase(card.ease + 0.15);
      break;
    }
  }
  card.reps += 1;
  card.due = store::isoFromMs(nowMs + card.interval * store::kDayMs);
  return card;
}

std::vector<DeckCard> dueCards(const std::vector<DeckCard>& deck, int64_t nowMs) {
  std::vector<std::pair<int64_t, DeckCard>> due;
  for (const auto& c : deck) {
    // An unreadable time counts as this very moment, which sorts the card behind those already
    // overdue; ties keep their deck order.
    int64_t at = dueMs(c).value_or(nowMs);
    if (at <= nowMs) due.emplace_back(at, c);
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DeckCard> out;
  for (auto& [at, c] : due) out.push_back(std::move(c));
  return out;
}

std::optional<std::string> nextDue(const std::vector<DeckCard>& deck, int64_t nowMs) {
  std::optional<int64_t> best;
  // Strictly later than now, the counterpart of the test in dueCards, so no card falls in both; an
  // unreadable time is passed over here.
  for (const auto& c : deck)
    if (auto at = dueMs(c); at && *at > nowMs && (!best || *at < *best)) best = at;
  if (!best) return std::nullopt;
  return store::isoFromMs(*best);
}

std::string timeUntilDueText(int64_t dueMs, int64_t nowMs) {
  // Counts spans of 24 hours, not calendar dates: 12 hours ahead is 0.5, which rounds to 1 and
  // reads as tomorrow.
  int64_t days = roundHalfUp(static_cast<double>(dueMs - nowMs) / static_cast<double>(store::kDayMs));
  if (days <= 0) return "later today";
  if (days == 1) return "tomorrow";
  return "in " + std::to_string(days) + " days";
}

std::string frontKey(const std::string& front) { return library::lowerCase(library::trimText(front)); }

int addMissedItems(std::vector<DeckCard>& deck, const std::vector<DeckItem>& items, const std::string& source,
                   const std::string& label, const std::string& now) {
  std::set<std::string> fronts;
  for (const auto& c : deck) fronts.insert(frontKey(c.front));
  int added = 0;
  for (const auto& item : items) {
    // The insert both tests and records the key, so a repeat within the same batch is caught too;
    // the card keeps its front untrimmed.
    if (library::trimText(item.front).empty() || !fronts.insert(frontKey(item.front)).second) continue;
    deck.push_back(newCard(store::randomUuid(), item.front, item.back, source, label, now));
    ++added;
  }
  return added;
}

std::vector<DeckCard> loadDeck(store::StoreHandle& db, const std::string& bookId) {
  return parseDeck(store::getJsonSetting(db, deckKey(bookId)));
}

// Writes the whole list, so a caller must load the deck afresh before changing it, or cards saved
// in between are lost.
void saveDeck(store::StoreHandle& db, const std::string& bookId, const std::vector<DeckCard>& cards, const std::string& now) {
  store::putSetting(db, deckKey(bookId), deckToJson(cards).dump(), now);
}

}  // namespace tomelin::study
