/*
 * Builds the grouped display of the library. The store overload reads the live books and the
 * shelves, the row overload turns rows into views, and the overload over ShelfBook groups and
 * sorts. A book goes to the shelf found for its genre; the books of a shelf are sorted by manual
 * position, author key and title, and the entries themselves are sorted last. The result carries
 * ids, with which the store overload finally moves the full rows into place. TextOrder supplies
 * the locale's ordering for authors, titles and shelf names.
 */
#include "core/library/shelves/shelf_view.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "core/library/genres/genres.h"
#include "core/library/genres/pattern.h"
#include "core/library/shelves/shelves.h"

namespace tomelin::library {
namespace {

using store::Json;

// Serves authorKey twice: it keeps "Smith, Jr." from being read as last name and first name, and
// it finds the suffixes to drop from the end of a name.
bool isSuffix(const std::string& word) {
  static const char* const suffixes[] = {"jr", "jr.", "sr", "sr.", "ii", "iii", "iv", "phd", "md"};
  std::string lower = lowerCase(word);
  return std::any_of(std::begin(suffixes), std::end(suffixes), [&](const char* s) { return lower == s; });
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Gives an empty string for an absent or non-string field, just as the row overload of shelfView
// does, so the ids looked up by the store overload agree.
std::string text(const Json& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

TextOrder::TextOrder(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  collator_.reset(icu::Collator::createInstance(loc, status));
  // With no collator, compare and sortKey both fall back to the bytes, so the two still agree on
  // the order.
  if (U_FAILURE(status)) collator_.reset();
}

TextOrder::~TextOrder() = default;

int TextOrder::compare(std::string_view a, std::string_view b) const {
  if (!collator_) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  auto r = collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  return U_FAILURE(status) ? a.compare(b) : static_cast<int>(r);
}

std::string TextOrder::sortKey(std::string_view text) const {
  if (!collator_) return std::string(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Most keys fit a small buffer: one pass instead of measuring first.
  uint8_t buffer[256];
  // getSortKey returns the full length needed, terminator included, even when the buffer is too
  // small; the key is then made again at that size.
  int32_t size = collator_->getSortKey(unicode, buffer, sizeof buffer);
  std::string key;
  if (size <= static_cast<int32_t>(sizeof buffer)) {
    key.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  } else {
    key.resize(static_cast<size_t>(size));
    collator_->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), size);
  }
  if (!key.empty() && key.back() == '\0') key.pop_back();  // the key's terminator
  return key;
}

std::string authorKey(const std::string& author) {
  if (trimSpace(author).empty()) return "\xEF\xBF\xBF";  // U+FFFF
  // Used to cut the text after the first of several authors. The spaces demanded around "and" keep
  // a name like Anderson whole.
  static const Pattern separator(R"(\s*(;|&|\sand\s))", true);
  size_t at = separator.find(author).first;
  std::string first = trimSpace(at == std::string::npos ? std::string_view(author) : std::string_view(author).substr(0, at));

  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(first);
  while (std::getline(in, part, ',')) {
    part = trimSpace(part);
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.empty()) return "";
  // "Smith, John": already last name first.
  if (parts.size() == 2 && parts[0].find(' ') == std::string::npos && !isSuffix(parts[1])) {
    // Needs a single word before the comma. "John Smith, Jr." has two, so it goes on to the word
    // split below and gives "smith john".
    return lowerCase(parts[0] + " " + parts[1]);
  }
  // Only the text before the first comma counts here. Suffixes are dropped from the end while more
  // than one word remains, so a name made up of a suffix alone keeps it.
  std::vector<std::string> words = splitWords(parts[0]);
  while (words.size() > 1 && isSuffix(words.back())) words.pop_back();
  if (words.empty()) return "";
  // The last word leads and the others follow in order: "Anna Maria Berg" gives "berg anna maria".
  std::string key = words.back();
  for (size_t i = 0; i + 1 < words.size(); ++i) key += " " + words[i];
  return lowerCase(key);
}

std::vector<ShelfEntry> shelfView(const std::vector<Shelf>& shelves, const std::vector<ShelfBook>& books,
                                  const std::string& locale) {
  std::vector<ShelfEntry> entries;
  // An entry and its books share an index, so entries may be sorted only after members has been
  // used up.
  std::vector<std::vector<const ShelfBook*>> members;  // per entry, its books
  std::map<std::string, size_t> byId;
  for (const auto& s : shelves) {
    if (s.deleted) continue;
    byId[s.id] = entries.size();
    entries.push_back({s.id, s.name, {}, {}, s.sortOrder, s.manualOrder, s.userCreated, s.id == kUncategorizedShelfId,
                       true, false});
    members.emplace_back();
  }
  auto membersOf = [&](const std::string& id, const std::string& name) -> std::vector<const ShelfBook*>& {
    auto it = byId.find(id);
    if (it != byId.end()) return members[it->second];
    byId[id] = entries.size();
    entries.push_back({id, name, {}, {}, 0, false, false, id == kUncategorizedShelfId, false, false});
    return members.emplace_back();
  };

  // Genre → its entry's books; the genres are few, the books many.
  std::unordered_map<std::string_view, std::vector<const ShelfBook*>*> shelfOfGenre;
  for (const auto& book : books) {
    auto known = shelfOfGenre.find(book.genre);
    if (known == shelfOfGenre.end()) {
      std::string genre(book.genre);
      const Shelf* shelf = findShelfForGenre(shelves, genre);
      std::vector<const ShelfBook*>* place;
      if (shelf && !shelf->deleted) {
        place = &membersOf(shelf->id, shelf->name);
      } else if (shelf) {
        place = &membersOf(kUncategorizedShelfId, kUncategorized);
      } else {
        place = &membersOf(genreShelfId(genre), trimSpace(genre).empty() ? std::string(kUncategorized) : genre);
      }
      known = shelfOfGenre.emplace(book.genre, place).first;
    }
    known->second->push_back(&book);
  }

  TextOrder order(locale);
  std::unordered_map<std::string_view, std::string> authorKeys;  // author → its key in this order; authors repeat
  for (size_t e = 0; e < entries.size(); ++e) {
    ShelfEntry& entry = entries[e];
    struct Keyed {
      std::optional<int64_t> position;
      // Points into authorKeys; an unordered_map keeps its elements in place when it grows.
      const std::string* author;
      const ShelfBook* book;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(members[e].size());
    for (const ShelfBook* book : members[e]) {
      // Positions left over on a shelf without manual order are ignored.
      std::optional<int64_t> position = entry.manualOrder ? book->shelfPosition : std::nullopt;
      auto known = authorKeys.find(book->author);
      if (known == authorKeys.end())
        known = authorKeys.emplace(book->author, order.sortKey(authorKey(std::string(book->author)))).first;
      keyed.push_back({position, &known->second, book});
    }
    // Books with the same position, or both without one, fall through to author and title.
    // Positions 2, none and 0 come out as 0, 2, none.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.position.has_value() != b.position.has_value()) return a.position.has_value();  // placed books first
      if (a.position && *a.position != *b.position) return *a.position < *b.position;
      if (*a.author != *b.author) return *a.author < *b.author;
      // Titles are compared only between books of one author, so most never need a collation key.
      return order.compare(a.book->title, b.book->title) < 0;
    });
    entry.bookIds.reserve(keyed.size());
    for (const auto& k : keyed) entry.bookIds.emplace_back(k.book->id);
    entry.shown = !entry.bookIds.empty() || (entry.userCreated && !entry.uncategorized);
  }

  // Stored shelves by sort_order then name, genres without a shelf in the order met, Uncategorized last.
  std::stable_sort(entries.begin(), entries.end(), [&](const ShelfEntry& a, const ShelfEntry& b) {
    if (a.uncategorized != b.uncategorized) return b.uncategorized;
    if (a.stored != b.stored) return a.stored;
    // Neither comes before the other, so the stable sort keeps them as they were.
    if (!a.stored) return false;
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return order.compare(a.name, b.name) < 0;
  });
  return entries;
}

std::vector<ShelfEntry> shelfView(const std::vector<Shelf>& shelves, const store::Rows& books,
                                  const std::string& locale) {
  auto view = [](const Json& row, const char* field) -> std::string_view {
    auto it = row.find(field);
    // Refers to the string inside the row; a copy made by get would be gone once the lambda
    // returns.
    return it != row.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
  };
  std::vector<ShelfBook> refs;
  refs.reserve(books.size());
  for (const auto& row : books) {
    std::optional<int64_t> position;
    auto at = row.find("shelf_position");
    if (at != row.end() && at->is_number()) position = at->get<int64_t>();
    refs.push_back({view(row, "id"), view(row, "title"), view(row, "author"), view(row, "genre"), position});
  }
  return shelfView(shelves, refs, locale);
}

std::vector<ShelfEntry> shelfView(store::StoreHandle& db, const std::string& locale) {
  store::Rows rows = db.select("SELECT * FROM books WHERE deleted_at IS NULL");
  // The grouping only reads the rows, and its bookIds are copies, so the rows can be moved out
  // afterwards.
  std::vector<ShelfEntry> entries = shelfView(listShelves(db), rows, locale);
  std::map<std::string, size_t> rowOf;
  for (size_t i = 0; i < rows.size(); ++i) rowOf[text(rows[i], "id")] = i;
  for (auto& entry : entries) {
    entry.books.reserve(entry.bookIds.size());
    // A book sits on one entry only, so with distinct ids each row is moved once.
    for (const auto& id : entry.bookIds) entry.books.push_back(std::move(rows[rowOf.at(id)]));
  }
  return entries;
}

}  // namespace tomelin::library
