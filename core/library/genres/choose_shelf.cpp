/*
 * Turns a book's facts into the name of a shelf, and applies that choice to stored books one row
 * at a time. A single choice loads the shelves, classifies the book with optional catalogue
 * lookups, then maps the genre to a shelf name. The library pass takes facts from each row and,
 * where it can, from the book's file, and writes only the rows whose shelf differs. Shelves and
 * the lookup setting are read again for each book, so a change made during a long sort affects the
 * books still to come.
 */
#include "core/library/genres/choose_shelf.h"

#include "core/library/genres/genres.h"
#include "core/library/genres/open_library.h"
#include "core/library/shelves/shelves.h"
#include "core/store/days.h"
#include "core/store/settings.h"

namespace tomelin::library {
namespace {

// Book files live under the data folder; a stored path that would lead elsewhere is not read.
std::optional<std::filesystem::path> storedFile(const std::filesystem::path& dataFolder, const std::string& stored) {
  std::filesystem::path relative(stored);
  // On Windows "C:x" is not absolute yet has a root name, and joining it could drop dataFolder
  // from the result.
  if (stored.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  // Only a whole ".." component is refused: "books/../x" fails, while "books/a..b.txt" passes.
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return dataFolder / relative;
}

// A missing, null or non-string column reads as an empty string, so callers need no null checks.
std::string textOf(const store::Json& row, const char* field) {
  auto it = row.find(field);
  return it != row.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

ShelfChoice chooseShelf(store::StoreHandle& db, const BookFacts& facts, net::HttpClient* http) {
  std::vector<Shelf> shelves = listShelves(db);
  ClassifyOptions options;
  options.shelfNames = readerShelfNames(shelves);

  // Declared outside the if because the lambdas hold it by reference and classifyBook calls them
  // later; it must stay alive until that call returns.
  std::optional<OpenLibraryClient> catalogue;
  if (http && store::getBoolSetting(db, kGenreLookupSetting)) {
    catalogue.emplace(OpenLibraryClient::fromSettings(db, *http));
    options.lookups.bookSubjects = [&catalogue](const std::string& title, const std::string& author) {
      return catalogue->bookSubjects(title, author);
    };
    options.lookups.authorBooks = [&catalogue](const std::string& author) { return catalogue->authorBooks(author); };
  }

  Classification c = classifyBook(facts, options);
  ShelfChoice choice{"", c.genre, c.baseGenre, c.step};
  // A deleted sub-genre shelf sends its books to the parent's shelf rather than to Uncategorized.
  const Shelf* own = findShelfForGenre(shelves, c.genre);
  // If "Sleep" was chosen under "Health & Wellness" and the Sleep shelf is deleted, the name is
  // looked up for "Health & Wellness" instead. With no such shelf at all, own is null and the
  // sub-genre itself is looked up.
  bool deletedSubGenre = c.genre != c.baseGenre && own && own->deleted;
  choice.shelf = shelfNameForGenre(shelves, deletedSubGenre ? c.baseGenre : c.genre);
  return choice;
}

int sortLibrary(store::StoreHandle& db, const store::Clock& clock, const SortOptions& options) {
  store::Rows books = db.select(
      "SELECT id, title, author, genre, file_name, stored_path, file_available FROM books "
      "WHERE deleted_at IS NULL AND genre_is_manual = 0");
  const int total = static_cast<int>(books.size());
  int moved = 0;
  for (int i = 0; i < total; ++i) {
    if (options.cancelled && options.cancelled->load()) break;
    if (options.progress) options.progress(i, total);
    const store::Json& row = books[i];
    BookFacts facts;
    facts.title = textOf(row, "title");
    facts.author = textOf(row, "author");
    bool available = row["file_available"].is_number() && row["file_available"].get<int64_t>() == 1;
    if (available && options.readFacts) {
      if (auto file = storedFile(options.dataFolder, textOf(row, "stored_path"))) {
        try {
          // The row's title and author replace those from the file. facts is assigned only after
          // the read succeeded, so an exception leaves it usable.
          BookFacts read = options.readFacts(*file);
          read.title = facts.title;
          read.author = facts.author;
          facts = std::move(read);
        } catch (const std::exception&) {
          // An unreadable file leaves the book to be classified from its title and author.
        }
      }
    }
    ShelfChoice choice = chooseShelf(db, facts, options.http);
    // An unchanged shelf is not written, which keeps the book's shelf_position and updated_at.
    if (choice.shelf == textOf(row, "genre")) continue;
    // The manual flag is tested again because it may have been set since the select, for instance
    // during a slow lookup; such a row is neither changed nor counted.
    auto result = db.execute(
        "UPDATE books SET genre = $1, shelf_position = NULL, updated_at = $2 WHERE id = $3 AND genre_is_manual = 0",
        {choice.shelf, store::isoFromMs(clock.nowMs()), textOf(row, "id")});
    if (result.rowsAffected > 0) ++moved;
  }
  if (options.progress) options.progress(total, total);
  return moved;
}

std::string sortResultMessage(int moved) {
  if (moved == 0) return "✅ Every book is already on the right shelf.";
  return "✅ Sorted your library: " + std::to_string(moved) + (moved == 1 ? " book moved." : " books moved.");
}

}  // namespace tomelin::library
