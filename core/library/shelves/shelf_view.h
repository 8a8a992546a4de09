// The library's view of the shelves: the books grouped by the shelf found for their genre, ordered on
// each shelf, and which shelves show in what order. Rebuilt from the store on every library reload.
#pragma once

#include <unicode/coll.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/shelves/shelves.h"
#include "core/store/store.h"

namespace tomelin::library {

struct ShelfEntry {
  std::string id;
  std::string name;
  std::vector<store::Json> books;  // rows of the books table, in shelf order
  std::vector<std::string> bookIds;  // the same books' ids
  int64_t sortOrder = 0;
  bool manualOrder = false;
  bool userCreated = false;
  bool uncategorized = false;
  bool stored = true;  // false for a genre that has no shelf row yet
  bool shown = false;  // has books, or is a shelf the reader made (Uncategorized excepted)
};

// Compares texts in the reader's ICU locale ("" = the process default); byte order when ICU has no collator.
class TextOrder {
 public:
  explicit TextOrder(const std::string& locale);
  ~TextOrder();
  int compare(std::string_view a, std::string_view b) const;
  // A key whose byte order is this order: quicker when the same texts are compared many times.
  std::string sortKey(std::string_view text) const;

 private:
  std::unique_ptr<icu::Collator> collator_;
};

// The sort key of a book's author: "Smith, John", "John Smith" and "John Smith Jr." all give "smith john";
// an empty author gives U+FFFF, which sorts after everything.
std::string authorKey(const std::string& author);

// Every live shelf (shown or not) and every genre without a shelf, in display order: by sort_order, then
// name, genres without a shelf after the stored ones, Uncategorized last. Names, authors and titles are
// compared in the given ICU locale ("" = the process default).
std::vector<ShelfEntry> shelfView(store::StoreHandle& db, const std::string& locale = "");

// What the shelf view reads of a book; the texts are views into the caller's own records.
struct ShelfBook {
  std::string_view id, title, author, genre;
  std::optional<int64_t> shelfPosition;
};

// The same over the shelves and the live books already read. Entries carry only the books' ids.
std::vector<ShelfEntry> shelfView(const std::vector<Shelf>& shelves, const std::vector<ShelfBook>& books,
                                  const std::string& locale = "");

// The same over the shelves and the live book rows already read (every live book, with at least `id`,
// `title`, `author`, `genre` and `shelf_position`). Entries carry only the books' ids, so the rows are
// neither copied nor moved.
std::vector<ShelfEntry> shelfView(const std::vector<Shelf>& shelves, const store::Rows& books,
                                  const std::string& locale = "");

}  // namespace tomelin::library
