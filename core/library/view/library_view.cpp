#include "core/library/view/library_view.h"

#include "core/library/import/book_import.h"
#include "core/library/shelves/shelves.h"
#include "core/store/queries.h"

namespace tomelin::library {

LibraryView buildLibraryView(store::StoreHandle& db, const std::string& now, const LibraryViewOptions& options) {
  if (options.seed) seedShelves(db);
  ensureGenreShelves(db, now);
  LibraryView view;
  view.needsGoal = !store::hasGoal(db);
  view.books = libraryList(db);
  view.shelves = shelfView(listShelves(db), view.books, options.locale);
  return view;
}

store::Json libraryViewJson(const LibraryView& view) {
  store::Json shelves = store::Json::array();
  for (const auto& e : view.shelves) {
    shelves.push_back({{"id", e.id},
                       {"name", e.name},
                       {"bookIds", e.bookIds},
                       {"sortOrder", e.sortOrder},
                       {"manualOrder", e.manualOrder},
                       {"userCreated", e.userCreated},
                       {"uncategorized", e.uncategorized},
                       {"stored", e.stored},
                       {"shown", e.shown}});
  }
  return {{"needsGoal", view.needsGoal}, {"books", view.books}, {"shelves", std::move(shelves)}};
}

}  // namespace tomelin::library
