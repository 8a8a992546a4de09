/*
 * Prints the review decks in a data folder as JSON. Arguments are checked first, then the books
 * are chosen by title, and the deck of each chosen book is split into cards due now and cards due
 * later. A single reading of the clock serves all books, so the split and the waiting times agree.
 * Exit code 2 means wrong arguments, 1 an unknown title or a failed read.
 */
#include "cli/deck.h"

#include <algorithm>
#include <iostream>
#include <string>

#include <unicode/unistr.h>

#include "core/service/core.h"
#include "core/store/app_folder.h"
#include "core/store/days.h"
#include "core/study/review_deck.h"

namespace tomelin::cli {

namespace {

using service::Json;

constexpr const char* kDeckUsage = "usage: tomelin-cli deck [--book TITLE]\n";

// Unicode case folding, so "Élan" and "élan" give the same text for comparing.
std::string folded(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
  return out;
}

Json printedCard(const study::DeckCard& c, int64_t nowMs, const store::TimeZone& zone) {
  Json j = {{"id", c.id}, {"front", c.front}, {"back", c.back}, {"source", c.source}, {"label", c.label},
            {"due", c.due}, {"interval", c.interval}, {"ease", c.ease}, {"reps", c.reps}, {"lapses", c.lapses}};
  // A card already due, or whose date cannot be parsed, gets no "in".
  if (auto at = store::parseIso(c.due, zone); at && *at > nowMs) j["in"] = study::timeUntilDueText(*at, nowMs);
  return j;
}

}  // namespace

int printDeck(const std::filesystem::path& dataFolder, int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::optional<std::string> title;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // "--book" as the last argument has no value and ends in the usage message.
    if (a == "--book" && i + 1 < argc) {
      title = argv[++i];
    } else {
      err << kDeckUsage;
      return 2;
    }
  }
  service::Core core({dataFolder, nullptr});
  try {
    auto& db = core.db();
    std::vector<Json> books;
    for (auto& b : db.select("SELECT id, title FROM books WHERE deleted_at IS NULL ORDER BY title COLLATE NOCASE, added_at"))
      if (!title || folded(b["title"].get<std::string>()) == folded(*title)) books.push_back(b);
    if (title && books.empty()) {
      err << "No book titled \"" << *title << "\" in the library\n";
      return 1;
    }
    int64_t now = core.clock().nowMs();
    const auto& zone = core.clock().zone();
    Json printed = Json::array();
    for (const auto& b : books) {
      auto deck = study::loadDeck(db, b["id"].get<std::string>());
      if (deck.empty() && !title) continue;  // every book lists only the books with cards
      auto due = study::dueCards(deck, now);
      std::vector<study::DeckCard> later;
      // Later is whatever dueCards did not return, matched by id, so a card missing from the due
      // list is still shown.
      for (const auto& c : deck)
        if (std::none_of(due.begin(), due.end(), [&](const study::DeckCard& d) { return d.id == c.id; })) later.push_back(c);
      // Dates are compared as parsed times; one that cannot be parsed counts as 0 and comes first,
      // and equal times keep the deck's order.
      std::stable_sort(later.begin(), later.end(), [&](const auto& x, const auto& y) {
        return store::parseIso(x.due, zone).value_or(0) < store::parseIso(y.due, zone).value_or(0);
      });
      Json dueJson = Json::array(), laterJson = Json::array();
      for (const auto& c : due) dueJson.push_back(printedCard(c, now, zone));
      for (const auto& c : later) laterJson.push_back(printedCard(c, now, zone));
      auto next = study::nextDue(deck, now);
      printed.push_back({{"bookId", b["id"]}, {"title", b["title"]}, {"cards", deck.size()}, {"dueNow", dueJson},
                         {"later", laterJson}, {"nextDue", next ? Json(*next) : Json()}});
    }
    // Invalid UTF-8 in a card is replaced here; with the default handler dump would throw.
    out << printed.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << "Could not read the review decks: " << e.what() << "\n";
    return 1;
  }
}

int deckCommand(int argc, char** argv) { return printDeck(store::appDataFolder(), argc, argv, std::cout, std::cerr); }

}  // namespace tomelin::cli
