#include "core/library/import/title_repair.h"

#include "core/library/formats/book_titles.h"
#include "core/library/import/book_import.h"
#include "core/store/days.h"

namespace tomelin::library {

int repairBookTitles(TitleRepairContext& ctx) {
  store::Rows books = ctx.db.select(
      "SELECT id, title, author, genre, file_name, stored_path, file_available FROM books WHERE deleted_at IS NULL");
  int repaired = 0;
  for (const auto& book : books) {
    if (!isPlaceholderTitle(book["title"].get<std::string>())) continue;
    TitleAndAuthor found = titleFromFileName(book["file_name"].get<std::string>(), book["author"].get<std::string>());
    if (isPlaceholderTitle(found.title)) continue;
    std::string id = book["id"].get<std::string>();
    ctx.db.execute("UPDATE books SET title = $1, author = $2, updated_at = $3 WHERE id = $4",
                   {found.title, found.author, store::nowIso(ctx.clock), id});
    ++repaired;

    BookFacts facts;
    auto file = book["stored_path"].is_string() ? storedFile(ctx.dataFolder, book["stored_path"].get<std::string>())
                                                : std::nullopt;
    if (book["file_available"] == 1 && file) {
      try {
        facts = ctx.readFacts(*file);
      } catch (const std::exception&) {
        facts = {};
      }
    }
    facts.title = found.title;
    facts.author = found.author;
    std::string shelf = ctx.chooseShelf(facts);
    if (shelf != book["genre"].get<std::string>())
      ctx.db.execute(
          "UPDATE books SET genre = $1, shelf_position = NULL, updated_at = $2 WHERE id = $3 AND genre_is_manual = 0",
          {shelf, store::nowIso(ctx.clock), id});
  }
  return repaired;
}

}  // namespace tomelin::library
