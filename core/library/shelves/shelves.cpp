/*
 * Keeps the shelves in the store and ties books to them by genre text: the code finds a book's
 * shelf through findShelfForGenre, by live names first and by id second. For that reason renaming,
 * deleting and moving also rewrite the genre of the books concerned. The operations read the
 * shelves afresh, and those that can refuse do so before they write. A deleted shelf stays as a
 * row with deleted_at set, so its genre leads to Uncategorized. Seeding and ensureGenreShelves add
 * rows without changing existing ones.
 */
#include "core/library/shelves/shelves.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/library/genres/genres.h"
#include "core/library/genres/pattern.h"
#include "core/store/ids.h"

namespace tomelin::library {
namespace {

using store::Json;
using store::StoreHandle;

// The message in nameProblem repeats this number, so the two have to change together.
constexpr size_t kMaxNameLength = 60;

bool sameName(const std::string& a, const std::string& b) { return lowerCase(trimSpace(a)) == lowerCase(trimSpace(b)); }

// Finds deleted shelves too; findLive leaves them out. Both return a pointer into the given list,
// valid while that list is unchanged.
const Shelf* findById(const std::vector<Shelf>& shelves, const std::string& id) {
  for (const auto& s : shelves) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const Shelf* findLive(const std::vector<Shelf>& shelves, const std::string& id) {
  const Shelf* s = findById(shelves, id);
  return s && !s->deleted ? s : nullptr;
}

ShelfResult fail(std::string message) { return {false, "", std::move(message)}; }
ShelfResult success(std::string shelfId) { return {true, std::move(shelfId), ""}; }

// The reader's message when the name cannot be used, none when it can. `except` is the shelf being renamed.
std::optional<std::string> nameProblem(const std::vector<Shelf>& shelves, const std::string& trimmed,
                                       const std::string& except) {
  if (trimmed.empty()) return "Please give the shelf a name.";
  if (utf16Length(trimmed) > kMaxNameLength) return "Please use at most 60 characters.";
  for (const auto& s : shelves) {
    // A deleted shelf doesn't reserve its name, and a shelf being renamed doesn't clash with
    // itself, so a change of case alone goes through.
    if (s.deleted || s.id == except) continue;
    if (sameName(s.name, trimmed)) return "There is already a shelf called \"" + trimmed + "\".";
  }
  return std::nullopt;
}

struct BookPlace {
  std::string id;
  std::optional<int64_t> position;
};

// The live books whose genre leads to the shelf.
std::vector<BookPlace> booksOnShelf(StoreHandle& db, const std::vector<Shelf>& shelves, const std::string& shelfId) {
  std::vector<BookPlace> books;
  // Matches in code, since leading a genre to its shelf involves trimming, letter case and slugs.
  // Asking for the Uncategorized id also returns books whose genre belongs to a deleted shelf.
  for (const auto& row : db.select("SELECT id, genre, shelf_position FROM books WHERE deleted_at IS NULL")) {
    if (shelfIdForGenre(shelves, row["genre"].get<std::string>()) != shelfId) continue;
    BookPlace place{row["id"].get<std::string>(), std::nullopt};
    if (row["shelf_position"].is_number()) place.position = row["shelf_position"].get<int64_t>();
    books.push_back(std::move(place));
  }
  return books;
}

// With orIgnore an existing id keeps its row as it is, so seeding again neither revives a deleted
// shelf nor undoes a rename.
void insertShelf(StoreHandle& db, const std::string& id, const std::string& name, int64_t sortOrder,
                 bool userCreated, const std::string& now, bool orIgnore) {
  db.execute(std::string(orIgnore ? "INSERT OR IGNORE" : "INSERT") +
                 " INTO shelves (id, name, sort_order, manual_order, user_created, updated_at) "
                 "VALUES ($1, $2, $3, 0, $4, $5)",
             {id, name, sortOrder, userCreated ? 1 : 0, now});
}

}  // namespace

// Lower-cases the name, splits off accents, turns what is neither letter, digit nor "&" into
// spaces, and joins the words with hyphens: "Café & Bar" ends as "cafe-and-bar".
std::string genreSlug(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(lowerCase(name));
  if (U_SUCCESS(status)) text = nfd->normalize(text, status);
  std::string plain;
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (c >= 0x300 && c <= 0x36F) continue;  // the accents split off by the decomposition
    if (c == '&') {
      plain += " and ";
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      plain += static_cast<char>(c);
    } else {
      plain += ' ';
    }
  }
  std::string slug;
  for (char c : plain) {
    if (c == ' ') {
      // Adds no hyphen at the start or after another one; the loop below removes one left at the
      // end.
      if (!slug.empty() && slug.back() != '-') slug += '-';
    } else {
      slug += c;
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

// kUncategorizedShelfId has to equal the result for a blank genre, because shelfIdForGenre may
// return either.
std::string genreShelfId(const std::string& genre) {
  return "genre:" + genreSlug(trimSpace(genre).empty() ? kUncategorized : genre);
}

std::vector<Shelf> listShelves(StoreHandle& db) {
  std::vector<Shelf> shelves;
  for (const auto& row : db.select(
           "SELECT id, name, sort_order, manual_order, user_created, deleted_at FROM shelves ORDER BY sort_order, name")) {
    Shelf s;
    s.id = row["id"].get<std::string>();
    s.name = row["name"].get<std::string>();
    s.sortOrder = row["sort_order"].is_number() ? row["sort_order"].get<int64_t>() : 0;
    s.manualOrder = row["manual_order"].is_number() && row["manual_order"].get<int64_t>() != 0;
    s.userCreated = row["user_created"].is_number() && row["user_created"].get<int64_t>() != 0;
    s.deleted = !row["deleted_at"].is_null();
    shelves.push_back(std::move(s));
  }
  return shelves;
}

// Names come first, so a live shelf called "Fantasy" wins over a renamed shelf that still has the
// id "genre:fantasy"; without it, the id leads the genre to the renamed one. The id pass also
// returns deleted shelves, which lets callers tell them from a genre that has no shelf.
const Shelf* findShelfForGenre(const std::vector<Shelf>& shelves, const std::string& genre) {
  std::string wanted = trimSpace(genre).empty() ? kUncategorized : genre;
  for (const auto& s : shelves) {
    if (!s.deleted && sameName(s.name, wanted)) return &s;
  }
  return findById(shelves, genreShelfId(wanted));
}

std::string shelfIdForGenre(const std::vector<Shelf>& shelves, const std::string& genre) {
  const Shelf* s = findShelfForGenre(shelves, genre);
  if (!s) return genreShelfId(genre);
  return s->deleted ? kUncategorizedShelfId : s->id;
}

std::string shelfNameForGenre(const std::vector<Shelf>& shelves, const std::string& genre) {
  const Shelf* s = findShelfForGenre(shelves, genre);
  if (!s) return genre;
  return s->deleted ? kUncategorized : s->name;
}

std::vector<std::string> readerShelfNames(const std::vector<Shelf>& shelves) {
  std::vector<std::string> names;
  for (const auto& s : shelves) {
    if (s.userCreated && !s.deleted) names.push_back(s.name);
  }
  return names;
}

void seedShelves(StoreHandle& db) {
  int64_t order = 10;
  for (const auto& genre : builtInGenres()) {
    insertShelf(db, genreShelfId(genre), genre, order, false, kSeededShelfTime, true);
    order += 10;
  }
  insertShelf(db, kUncategorizedShelfId, kUncategorized, kUncategorizedSortOrder, false, kSeededShelfTime, true);
}

void ensureGenreShelves(StoreHandle& db, const std::string& now) {
  std::vector<Shelf> shelves = listShelves(db);
  int64_t largest = 0;
  for (const auto& s : shelves) {
    // Uncategorized is seeded at 100000; counting it would start new shelves at 100010.
    if (s.id != kUncategorizedShelfId) largest = std::max(largest, s.sortOrder);
  }
  int64_t next = largest + 10;
  std::set<std::string> handled, genres;
  // The genres in order of first use; the books are many, their genres few.
  std::vector<std::string> inUse;
  db.selectEach("SELECT genre FROM books WHERE deleted_at IS NULL ORDER BY added_at, id", {},
                [&](const store::RowView& row) {
                  std::string_view genre = row.text(0);
                  // Skips a repeat before a string is built for it; the set catches a genre that
                  // returns later, as in A, B, A.
                  if (!inUse.empty() && inUse.back() == genre) return;
                  std::string text(genre);
                  if (genres.insert(text).second) inUse.push_back(std::move(text));
                });
  for (const std::string& genre : inUse) {
    std::string id = shelfIdForGenre(shelves, genre);
    // The list isn't refreshed after an insert, so handled catches a second spelling with the same
    // id: "Sci-Fi" and "sci fi" both give "genre:sci-fi". A genre whose shelf was deleted maps to
    // Uncategorized and gets no shelf of its own.
    if (findById(shelves, id) || !handled.insert(id).second) continue;
    int64_t sortOrder = next;
    const Shelf* parentShelf = nullptr;
    if (auto parent = subGenreParent(genre)) {
      parentShelf = findShelfForGenre(shelves, *parent);
      if (parentShelf && parentShelf->deleted) parentShelf = nullptr;
    }
    if (parentShelf) {
      // Uses the gaps left by steps of 10: a parent at 30 puts its sub-genres at 31, before a
      // shelf at 40. Several of them share 31 and go by name.
      sortOrder = parentShelf->sortOrder + 1;
    } else {
      next += 10;
    }
    insertShelf(db, id, trimSpace(genre).empty() ? kUncategorized : genre, sortOrder, false, now, true);
  }
}

// The random id, unlike one made from the name, doesn't run into the row of a deleted shelf with
// that name. The new shelf goes 10 after the last live one, Uncategorized left out.
ShelfResult createShelf(StoreHandle& db, const std::string& name, const std::string& now) {
  std::vector<Shelf> shelves = listShelves(db);
  std::string trimmed = trimSpace(name);
  if (auto problem = nameProblem(shelves, trimmed, "")) return fail(*problem);
  int64_t largest = 0;
  for (const auto& s : shelves) {
    if (!s.deleted && s.id != kUncategorizedShelfId) largest = std::max(largest, s.sortOrder);
  }
  std::string id = "shelf:" + store::randomUuid();
  insertShelf(db, id, trimmed, largest + 10, true, now, false);
  return success(id);
}

// The id stays the same, so for a shelf with a genre id the old genre still leads here, unless
// another live shelf takes that name.
ShelfResult renameShelf(StoreHandle& db, const std::string& shelfId, const std::string& name, const std::string& now) {
  if (shelfId == kUncategorizedShelfId) return fail("The Uncategorized shelf can’t be renamed.");
  std::vector<Shelf> shelves = listShelves(db);
  if (!findLive(shelves, shelfId)) return fail("That shelf no longer exists.");
  std::string trimmed = trimSpace(name);
  if (auto problem = nameProblem(shelves, trimmed, shelfId)) return fail(*problem);
  // The books are found through the old name, so they are collected before the shelf changes.
  auto books = booksOnShelf(db, shelves, shelfId);
  db.execute("UPDATE shelves SET name = $1, updated_at = $2 WHERE id = $3", {trimmed, now, shelfId});
  for (const auto& book : books) {
    // Without this a shelf with a random id would lose its books, as only the name links them to
    // it.
    db.execute("UPDATE books SET genre = $1, genre_is_manual = 1, updated_at = $2 WHERE id = $3", {trimmed, now, book.id});
  }
  return success(shelfId);
}

ShelfResult deleteShelf(StoreHandle& db, const std::string& shelfId, const std::string& now) {
  if (shelfId == kUncategorizedShelfId) return fail("The Uncategorized shelf can’t be deleted.");
  std::vector<Shelf> shelves = listShelves(db);
  if (!findLive(shelves, shelfId)) return fail("That shelf no longer exists.");
  auto books = booksOnShelf(db, shelves, shelfId);
  db.execute("UPDATE shelves SET deleted_at = $1, updated_at = $1 WHERE id = $2", {now, shelfId});
  for (const auto& book : books) {
    // The position belonged to the deleted shelf's order, so it is cleared along with the move.
    db.execute(
        "UPDATE books SET genre = $1, genre_is_manual = 1, shelf_position = NULL, updated_at = $2 WHERE id = $3",
        {kUncategorized, now, book.id});
  }
  return success(shelfId);
}

ShelfResult reorderShelves(StoreHandle& db, const std::vector<std::string>& shelfIds, const std::string& now) {
  std::vector<Shelf> shelves = listShelves(db);
  for (size_t i = 0; i < shelfIds.size(); ++i) {
    const Shelf* s = findById(shelves, shelfIds[i]);
    // An unknown id is skipped but still uses up its number: a, x, b with x unknown gives a 10 and
    // b 30. Shelves not listed keep theirs.
    int64_t order = static_cast<int64_t>(i + 1) * 10;
    if (!s || s->sortOrder == order) continue;
    db.execute("UPDATE shelves SET sort_order = $1, updated_at = $2 WHERE id = $3", {order, now, s->id});
  }
  return success("");
}

ShelfResult arrangeShelf(StoreHandle& db, const std::string& shelfId, const std::vector<std::string>& bookIds,
                         const std::string& now) {
  std::vector<Shelf> shelves = listShelves(db);
  const Shelf* shelf = findLive(shelves, shelfId);
  if (!shelf) return fail("That shelf no longer exists.");
  if (!shelf->manualOrder) {
    db.execute("UPDATE shelves SET manual_order = 1, updated_at = $1 WHERE id = $2", {now, shelfId});
  }
  std::map<std::string, std::optional<int64_t>> positions;
  for (const auto& row : db.select("SELECT id, shelf_position FROM books WHERE deleted_at IS NULL")) {
    positions[row["id"].get<std::string>()] =
        row["shelf_position"].is_number() ? std::optional<int64_t>(row["shelf_position"].get<int64_t>()) : std::nullopt;
  }
  for (size_t i = 0; i < bookIds.size(); ++i) {
    auto it = positions.find(bookIds[i]);
    // Skips ids of no live book and positions that already fit, so updated_at stays unchanged for
    // books that don't move. Positions start at 0.
    if (it == positions.end() || it->second == static_cast<int64_t>(i)) continue;
    db.execute("UPDATE books SET shelf_position = $1, updated_at = $2 WHERE id = $3",
               {static_cast<int64_t>(i), now, bookIds[i]});
  }
  return success(shelfId);
}

ShelfResult unarrangeShelf(StoreHandle& db, const std::string& shelfId, const std::string& now) {
  std::vector<Shelf> shelves = listShelves(db);
  const Shelf* shelf = findLive(shelves, shelfId);
  if (!shelf) return fail("That shelf no longer exists.");
  if (shelf->manualOrder) {
    db.execute("UPDATE shelves SET manual_order = 0, updated_at = $1 WHERE id = $2", {now, shelfId});
  }
  // The positions go as well as the flag; otherwise they would count again once the shelf is
  // arranged anew.
  for (const auto& book : booksOnShelf(db, shelves, shelfId)) {
    if (book.position) db.execute("UPDATE books SET shelf_position = NULL, updated_at = $1 WHERE id = $2", {now, book.id});
  }
  return success(shelfId);
}

ShelfResult moveBook(StoreHandle& db, const std::string& bookId, const std::string& shelfId,
                     const std::optional<std::vector<std::string>>& order, const std::string& now) {
  std::vector<Shelf> shelves = listShelves(db);
  const Shelf* shelf = findLive(shelves, shelfId);
  if (!shelf) return fail("That shelf no longer exists.");
  if (order) {
    db.execute("UPDATE books SET genre = $1, genre_is_manual = 1, updated_at = $2 WHERE id = $3",
               {shelf->name, now, bookId});
    return arrangeShelf(db, shelfId, *order, now);
  }
  Json position = nullptr;
  if (shelf->manualOrder) {
    // With no placed book the result is 0; others at 0, 1 and 4 give 5. The book being moved is
    // left out, so its own old place doesn't count when it stays on the same shelf.
    int64_t last = -1;
    for (const auto& book : booksOnShelf(db, shelves, shelfId)) {
      if (book.id != bookId && book.position) last = std::max(last, *book.position);
    }
    position = last + 1;
  }
  // On a shelf without manual order position is null, which wipes the place the book had on its
  // former shelf.
  db.execute("UPDATE books SET genre = $1, genre_is_manual = 1, shelf_position = $2, updated_at = $3 WHERE id = $4",
             {shelf->name, position, now, bookId});
  return success(shelfId);
}

}  // namespace tomelin::library
