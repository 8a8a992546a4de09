// The review deck and the session history as core commands. The quiz dialog adds missed questions and
// rated flashcards and reports each session's state; the review dialog rates cards one at a time, each
// rating read, applied and written back here so that no card added meanwhile is lost.
//   retain.deck          {bookId}                          {count, due, nextDue, nextDueText, dueCount}
//   retain.dueCount      {bookId}                          the toolbar's count
//   retain.rate          {bookId, cardId, rating}          {card, count, nextDue, nextDueText, dueCount}
//   retain.addMissed     {bookId, items: [{front, back}], label}   number added
//   retain.addFlashcard  {bookId, front, back, label, rating}      whether it was added
//   retain.history       {bookId}                          records oldest first, each with its statusText
//   retain.saveHistory   {bookId, recordId, fields}
#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/study/retain_history.h"
#include "core/study/review_deck.h"

namespace tomelin::service {

namespace {

using namespace tomelin::study;

Json deckSummary(const std::vector<DeckCard>& deck, int64_t nowMs) {
  Json due = Json::array();
  for (const auto& c : dueCards(deck, nowMs)) due.push_back(cardToJson(c));
  auto next = nextDue(deck, nowMs);
  Json nextText;
  if (next) nextText = timeUntilDueText(*store::parseIso(*next, store::TimeZone("UTC")), nowMs);
  return {{"count", deck.size()}, {"due", due}, {"dueCount", due.size()}, {"nextDue", next ? Json(*next) : Json()},
          {"nextDueText", nextText}};
}

std::string bookOf(const Json& args) {
  std::string bookId = arg<std::string>(args, "bookId");
  if (bookId.empty()) throw CommandError("No book was given");
  return bookId;
}

Rating ratingOf(const Json& args) {
  auto rating = parseRating(argOr<std::string>(args, "rating", ""));
  if (!rating) throw CommandError("A card is rated again, hard, good or easy");
  return *rating;
}

}  // namespace

void registerReviewDeckCommands(Core& core) {
  auto& c = core.commands();
  // The deck's time; end-to-end tests move it forward to bring cards due.
  auto clock = std::make_shared<store::AdvancedClock>(core.clock());
  auto nowIso = [clock] { return store::isoFromMs(clock->nowMs()); };

  c.add("retain.deck", [&core, clock](const Json& args) -> Json {
    return deckSummary(loadDeck(core.db(), bookOf(args)), clock->nowMs());
  });

  c.add("retain.dueCount", [&core, clock](const Json& args) -> Json {
    return dueCards(loadDeck(core.db(), bookOf(args)), clock->nowMs()).size();
  });

  c.add("retain.rate", [&core, clock, nowIso](const Json& args) -> Json {
    std::string bookId = bookOf(args), cardId = arg<std::string>(args, "cardId");
    Rating rating = ratingOf(args);
    auto deck = loadDeck(core.db(), bookId);
    auto card = std::find_if(deck.begin(), deck.end(), [&](const DeckCard& d) { return d.id == cardId; });
    if (card == deck.end()) throw CommandError("That card is no longer in this book’s deck");
    *card = rateCard(*card, rating, clock->nowMs());
    Json rated = cardToJson(*card);
    saveDeck(core.db(), bookId, deck, nowIso());
    Json out = deckSummary(deck, clock->nowMs());
    out["card"] = rated;
    return out;
  });

  c.add("retain.addMissed", [&core, nowIso](const Json& args) -> Json {
    std::string bookId = bookOf(args);
    std::vector<DeckItem> items;
    if (args.contains("items") && args["items"].is_array())
      for (const auto& i : args["items"])
        if (i.is_object() && i.value("front", Json()).is_string() && i.value("back", Json()).is_string())
          items.push_back({i["front"], i["back"]});
    auto deck = loadDeck(core.db(), bookId);
    int added = addMissedItems(deck, items, "missed", argOr<std::string>(args, "label", ""), nowIso());
    if (added) saveDeck(core.db(), bookId, deck, nowIso());
    return added;
  });

  c.add("retain.addFlashcard", [&core, clock, nowIso](const Json& args) -> Json {
    std::string bookId = bookOf(args);
    Rating rating = ratingOf(args);
    auto deck = loadDeck(core.db(), bookId);
    size_t before = deck.size();
    addMissedItems(deck, {{arg<std::string>(args, "front"), arg<std::string>(args, "back")}}, "flashcard",
                   argOr<std::string>(args, "label", ""), nowIso());
    if (deck.size() == before) return false;
    deck.back() = rateCard(deck.back(), rating, clock->nowMs());
    saveDeck(core.db(), bookId, deck, nowIso());
    return true;
  });

  c.add("retain.history", [&core](const Json& args) -> Json {
    Json out = Json::array();
    for (const auto& r : loadHistory(core.db(), bookOf(args))) {
      Json j = historyRecordToJson(r);
      j["statusText"] = historyStatusText(r);
      out.push_back(std::move(j));
    }
    return out;
  });

  // Commands run one at a time on the core thread, so each read-change-write of a history is whole.
  c.add("retain.saveHistory", [&core, nowIso](const Json& args) -> Json {
    std::string bookId = bookOf(args);
    try {
      saveHistoryState(core.db(), bookId, arg<std::string>(args, "recordId"), args.value("fields", Json::object()), nowIso());
    } catch (const std::exception& e) {
      std::cerr << "Could not save the Daroru Vuv history: " << e.what() << "\n";
      throw;
    }
    return true;
  });

  if (const char* testClock = std::getenv("TOMELIN_TEST_CLOCK"); testClock && std::string(testClock) == "1")
    c.add("retain.advanceClock", [clock](const Json& args) -> Json {
      clock->advance(arg<int64_t>(args, "ms"));
      return true;
    });
}

}  // namespace tomelin::service
