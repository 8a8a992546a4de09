// The library page's view model: everything the page draws, built in one pass over the store so that the
// page needs a single call to appear. It holds no rules of its own: shelves, the library list and the
// goal check are the library's and progress' own functions, run here in the page's order.
#pragma once

#include <string>
#include <vector>

#include "core/library/shelves/shelf_view.h"
#include "core/store/store.h"

namespace tomelin::library {

struct LibraryViewOptions {
  bool seed = false;   // the first view of the page's life also creates the built-in shelves
  std::string locale;  // for ordering books on shelves ("" = the process default)
};

struct LibraryView {
  bool needsGoal = false;            // no daily goal was ever set
  store::Rows books;                 // the library list: every live book, newest first
  std::vector<ShelfEntry> shelves;   // every live shelf in display order, with its books' ids
};

// Seeds the built-in shelves when asked, makes shelves for the genres in use, then reads the view.
LibraryView buildLibraryView(store::StoreHandle& db, const std::string& now, const LibraryViewOptions& options);

// {"needsGoal", "books", "shelves": [{"id", "name", "bookIds", "sortOrder", "manualOrder", "userCreated",
// "uncategorized", "stored", "shown"}]}
store::Json libraryViewJson(const LibraryView& view);

}  // namespace tomelin::library
