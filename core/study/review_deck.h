// The review deck of a book: flashcards and missed questions that come back on a spaced-repetition
// schedule, stored as one JSON list under `retain_deck:<book id>`. This module holds the cards, the
// schedule's maths and the deck's storage; the review dialog lives in the user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tomelin::study {

using Json = store::Json;

struct DeckCard {
  std::string id;
  std::string front, back;
  std::string source = "missed";  // missed or flashcard
  std::string label;              // the session's label: "Page 12", "Pages 12-14"
  std::string created;            // ISO times
  std::string due;
  int64_t interval = 0;  // days until the next review
  double ease = 2.5;     // two decimals, never below 1.3
  int64_t reps = 0;      // successful reviews in a row
  int64_t lapses = 0;    // times forgotten
};

inline constexpr double kMinEase = 1.3;
inline constexpr int64_t kAgainMs = 600'000;  // a forgotten card comes back in 10 minutes

// A new card: due now, interval 0, ease 2.5.
DeckCard newCard(const std::string& id, const std::string& front, const std::string& back, const std::string& source,
                 const std::string& label, const std::string& now);

// Entries without a text id, front, back or due are dropped; anything but a list is an empty deck.
std::vector<DeckCard> parseDeck(const Json& value);
Json deckToJson(const std::vector<DeckCard>& cards);
Json cardToJson(const DeckCard& card);

enum class Rating { Again, Hard, Good, Easy };
std::optional<Rating> parseRating(const std::string& text);  // again, hard, good, easy

// The card after a rating given at nowMs.
DeckCard rateCard(DeckCard card, Rating rating, int64_t nowMs);

// Cards due at or before now, earliest first (a card whose due time cannot be read is due).
std::vector<DeckCard> dueCards(const std::vector<DeckCard>& deck, int64_t nowMs);
// The earliest due time after now.
std::optional<std::string> nextDue(const std::vector<DeckCard>& deck, int64_t nowMs);

// "later today", "tomorrow" or "in <n> days" (days rounded).
std::string timeUntilDueText(int64_t dueMs, int64_t nowMs);

// The front as compared for duplicates: trimmed and lower-cased.
std::string frontKey(const std::string& front);

struct DeckItem {
  std::string front, back;
};
// Appends a new card per item unless its front is already in the deck or among the earlier new items;
// returns the number added.
int addMissedItems(std::vector<DeckCard>& deck, const std::vector<DeckItem>& items, const std::string& source,
                   const std::string& label, const std::string& now);

// ---- storage ------------------------------------------------------------------------------------------

std::vector<DeckCard> loadDeck(store::StoreHandle& db, const std::string& bookId);
void saveDeck(store::StoreHandle& db, const std::string& bookId, const std::vector<DeckCard>& cards, const std::string& now);

}  // namespace tomelin::study
