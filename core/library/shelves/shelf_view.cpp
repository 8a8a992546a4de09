#include "core/library/shelves/shelf_view.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "core/library/genres/genres.h"
#include "core/library/genres/pattern.h"
#include "core/library/shelves/shelves.h"

namespace tomelin::library {
namespace {

using store::Json;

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

std::string text(const Json& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

TextOrder::TextOrder(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  collator_.reset(icu::Collator::createInstance(loc, status));
  if (U_FAILURE(status)) collator_.reset();
}

TextOrder::~TextOrder() = default;

int TextOrder::compare(const std::string& a, const std::string& b) const {
  if (!collator_) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  auto r = collator_->compareUTF8(icu::StringPiece(a), icu::StringPiece(b), status);
  return U_FAILURE(status) ? a.compare(b) : static_cast<int>(r);
}

std::string TextOrder::sortKey(const std::string& text) const {
  if (!collator_) return text;
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  int32_t size = collator_->getSortKey(unicode, nullptr, 0);
  std::string key(static_cast<size_t>(size), '\0');
  collator_->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), size);
  if (!key.empty() && key.back() == '\0') key.pop_back();  // the key's terminator
  return key;
}

std::string authorKey(const std::string& author) {
  if (trimSpace(author).empty()) return "\xEF\xBF\xBF";  // U+FFFF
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
    return lowerCase(parts[0] + " " + parts[1]);
  }
  std::vector<std::string> words = splitWords(parts[0]);
  while (words.size() > 1 && isSuffix(words.back())) words.pop_back();
  if (words.empty()) return "";
  std::string key = words.back();
  for (size_t i = 0; i + 1 < words.size(); ++i) key += " " + words[i];
  return lowerCase(key);
}

std::vector<ShelfEntry> shelfView(const std::vector<Shelf>& shelves, const store::Rows& books,
                                  const std::string& locale) {
  std::vector<ShelfEntry> entries;
  std::vector<std::vector<const Json*>> rows;  // per entry, its books' rows
  std::map<std::string, size_t> byId;
  for (const auto& s : shelves) {
    if (s.deleted) continue;
    byId[s.id] = entries.size();
    entries.push_back({s.id, s.name, {}, {}, s.sortOrder, s.manualOrder, s.userCreated, s.id == kUncategorizedShelfId,
                       true, false});
    rows.emplace_back();
  }
  auto rowsFor = [&](const std::string& id, const std::string& name) -> std::vector<const Json*>& {
    auto it = byId.find(id);
    if (it != byId.end()) return rows[it->second];
    byId[id] = entries.size();
    entries.push_back({id, name, {}, {}, 0, false, false, id == kUncategorizedShelfId, false, false});
    return rows.emplace_back();
  };

  std::map<std::string, std::pair<std::string, std::string>> shelfOfGenre;  // genre → shelf id and name
  for (const auto& book : books) {
    std::string genre = text(book, "genre");
    auto known = shelfOfGenre.find(genre);
    if (known == shelfOfGenre.end()) {
      const Shelf* shelf = findShelfForGenre(shelves, genre);
      std::pair<std::string, std::string> place;
      if (shelf && !shelf->deleted) {
        place = {shelf->id, shelf->name};
      } else if (shelf) {
        place = {kUncategorizedShelfId, kUncategorized};
      } else {
        place = {genreShelfId(genre), trimSpace(genre).empty() ? std::string(kUncategorized) : genre};
      }
      known = shelfOfGenre.emplace(genre, std::move(place)).first;
    }
    rowsFor(known->second.first, known->second.second).push_back(&book);
  }

  TextOrder order(locale);
  std::map<std::string, std::string> authorKeys;  // author → its key in this order; authors repeat
  for (size_t e = 0; e < entries.size(); ++e) {
    ShelfEntry& entry = entries[e];
    struct Keyed {
      std::optional<int64_t> position;
      std::string author, title;
      const Json* row;
    };
    std::vector<Keyed> keyed;
    for (const Json* row : rows[e]) {
      std::optional<int64_t> position;
      auto at = row->find("shelf_position");
      if (entry.manualOrder && at != row->end() && at->is_number()) position = at->get<int64_t>();
      std::string author = text(*row, "author");
      auto known = authorKeys.find(author);
      if (known == authorKeys.end()) known = authorKeys.emplace(author, order.sortKey(authorKey(author))).first;
      keyed.push_back({position, known->second, order.sortKey(text(*row, "title")), row});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      if (a.position.has_value() != b.position.has_value()) return a.position.has_value();  // placed books first
      if (a.position && *a.position != *b.position) return *a.position < *b.position;
      if (a.author != b.author) return a.author < b.author;
      return a.title < b.title;
    });
    entry.bookIds.reserve(keyed.size());
    for (const auto& k : keyed) entry.bookIds.push_back(text(*k.row, "id"));
    entry.shown = !entry.bookIds.empty() || (entry.userCreated && !entry.uncategorized);
  }

  // Stored shelves by sort_order then name, genres without a shelf in the order met, Uncategorized last.
  std::stable_sort(entries.begin(), entries.end(), [&](const ShelfEntry& a, const ShelfEntry& b) {
    if (a.uncategorized != b.uncategorized) return b.uncategorized;
    if (a.stored != b.stored) return a.stored;
    if (!a.stored) return false;
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    return order.compare(a.name, b.name) < 0;
  });
  return entries;
}

std::vector<ShelfEntry> shelfView(store::StoreHandle& db, const std::string& locale) {
  store::Rows rows = db.select("SELECT * FROM books WHERE deleted_at IS NULL");
  std::vector<ShelfEntry> entries = shelfView(listShelves(db), rows, locale);
  std::map<std::string, size_t> rowOf;
  for (size_t i = 0; i < rows.size(); ++i) rowOf[text(rows[i], "id")] = i;
  for (auto& entry : entries) {
    entry.books.reserve(entry.bookIds.size());
    for (const auto& id : entry.bookIds) entry.books.push_back(std::move(rows[rowOf.at(id)]));
  }
  return entries;
}

}  // namespace tomelin::library
