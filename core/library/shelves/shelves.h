// Shelves: a shelf is a genre. Ids and slugs, the seeded built-in shelves, turning a genre into its shelf,
// and every operation on shelves and on a book's place. Each operation takes the store and the current
// time (ISO text). The library's grouped view of the shelves is in shelf_view.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tomelin::library {

inline constexpr const char* kUncategorizedShelfId = "genre:uncategorized";
inline constexpr const char* kSeededShelfTime = "2000-01-01T00:00:00.000Z";
inline constexpr int64_t kUncategorizedSortOrder = 100000;

struct Shelf {
  std::string id;
  std::string name;
  int64_t sortOrder = 0;
  bool manualOrder = false;
  bool userCreated = false;
  bool deleted = false;
};

// "Cooking, Fitness, & Lifestyle" → "cooking-fitness-and-lifestyle"
std::string genreSlug(const std::string& name);
// "genre:" + slug; an empty genre counts as "Uncategorized".
std::string genreShelfId(const std::string& genre);

// Every stored shelf, deleted ones included, by sort_order then name.
std::vector<Shelf> listShelves(store::StoreHandle& db);
// The live shelf named like the genre (trimmed, ignoring case), else the shelf with the genre's id
// (deleted or not), else none.
const Shelf* findShelfForGenre(const std::vector<Shelf>& shelves, const std::string& genre);
// The found shelf's id; "genre:uncategorized" when it is deleted; "genre:" + slug when there is none.
std::string shelfIdForGenre(const std::vector<Shelf>& shelves, const std::string& genre);
// The found shelf's name; "Uncategorized" when it is deleted; the genre itself when there is none.
std::string shelfNameForGenre(const std::vector<Shelf>& shelves, const std::string& genre);
// The names of the live shelves the reader made, in shelf order.
std::vector<std::string> readerShelfNames(const std::vector<Shelf>& shelves);

// Success with the shelf id (empty for operations on several shelves), or the message for the reader.
struct ShelfResult {
  bool ok = false;
  std::string shelfId;
  std::string message;
};

// The fifteen built-in shelves and Uncategorized, inserted unless their ids exist.
void seedShelves(store::StoreHandle& db);
// A shelf for every genre of a live book that has none yet; a sub-genre goes right after its parent.
void ensureGenreShelves(store::StoreHandle& db, const std::string& now);
ShelfResult createShelf(store::StoreHandle& db, const std::string& name, const std::string& now);
ShelfResult renameShelf(store::StoreHandle& db, const std::string& shelfId, const std::string& name,
                        const std::string& now);
ShelfResult deleteShelf(store::StoreHandle& db, const std::string& shelfId, const std::string& now);
ShelfResult reorderShelves(store::StoreHandle& db, const std::vector<std::string>& shelfIds, const std::string& now);
ShelfResult arrangeShelf(store::StoreHandle& db, const std::string& shelfId, const std::vector<std::string>& bookIds,
                         const std::string& now);
ShelfResult unarrangeShelf(store::StoreHandle& db, const std::string& shelfId, const std::string& now);
// Without an order the book goes last on a hand-arranged shelf and into author order on another.
ShelfResult moveBook(store::StoreHandle& db, const std::string& bookId, const std::string& shelfId,
                     const std::optional<std::vector<std::string>>& order, const std::string& now);

}  // namespace tomelin::library
