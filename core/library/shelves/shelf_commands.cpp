// The shelf commands of the user interface. A refused operation fails with the reader's message.
#include "core/library/shelves/shelf_view.h"
#include "core/library/shelves/shelves.h"
#include "core/service/commands.h"
#include "core/service/core.h"

namespace tomelin::service {
namespace {

using library::ShelfResult;

// Turns a refusal into a CommandError, so a returned answer means success. The id in it is empty
// after shelves.reorder, which concerns several shelves.
Json answer(const ShelfResult& result) {
  if (!result.ok) throw CommandError(result.message);
  return Json{{"shelfId", result.shelfId}};
}

// Leaves out bookIds: the rows in books come in the same order and carry their ids.
Json entryJson(const library::ShelfEntry& e) {
  return Json{{"id", e.id},
              {"name", e.name},
              {"books", e.books},
              {"sortOrder", e.sortOrder},
              {"manualOrder", e.manualOrder},
              {"userCreated", e.userCreated},
              {"uncategorized", e.uncategorized},
              {"stored", e.stored},
              {"shown", e.shown}};
}

}  // namespace

// The handlers hold core by reference and ask it for what they need on each call, so core has to
// outlive them.
void registerShelfCommands(Core& core) {
  auto& c = core.commands();
  c.add("shelves.seed", [&core](const Json&) -> Json {
    library::seedShelves(core.db());
    return true;
  });
  // Run before shelves.seed, this would store built-in genres in use under their own ids with
  // other sort orders, and seeding would then leave those rows alone.
  c.add("shelves.ensureGenres", [&core](const Json&) -> Json {
    library::ensureGenreShelves(core.db(), core.now());
    return true;
  });
  c.add("shelves.view", [&core](const Json& args) -> Json {
    Json out = Json::array();
    // Without a locale the empty string selects the default one. Hidden entries are sent too, with
    // shown set to false.
    for (const auto& entry : library::shelfView(core.db(), argOr<std::string>(args, "locale", ""))) {
      out.push_back(entryJson(entry));
    }
    return out;
  });
  c.add("shelves.create", [&core](const Json& args) -> Json {
    return answer(library::createShelf(core.db(), arg<std::string>(args, "name"), core.now()));
  });
  c.add("shelves.rename", [&core](const Json& args) -> Json {
    return answer(library::renameShelf(core.db(), arg<std::string>(args, "id"), arg<std::string>(args, "name"), core.now()));
  });
  c.add("shelves.delete", [&core](const Json& args) -> Json {
    return answer(library::deleteShelf(core.db(), arg<std::string>(args, "id"), core.now()));
  });
  c.add("shelves.reorder", [&core](const Json& args) -> Json {
    return answer(library::reorderShelves(core.db(), arg<std::vector<std::string>>(args, "ids"), core.now()));
  });
  c.add("shelves.arrange", [&core](const Json& args) -> Json {
    return answer(library::arrangeShelf(core.db(), arg<std::string>(args, "shelfId"),
                                        arg<std::vector<std::string>>(args, "bookIds"), core.now()));
  });
  c.add("shelves.unarrange", [&core](const Json& args) -> Json {
    return answer(library::unarrangeShelf(core.db(), arg<std::string>(args, "shelfId"), core.now()));
  });
  c.add("shelves.moveBook", [&core](const Json& args) -> Json {
    std::optional<std::vector<std::string>> order;
    // A missing or null order leaves the choice of place to moveBook. An empty list still counts
    // as an order and switches the shelf to manual order.
    if (args.is_object() && args.contains("order") && !args["order"].is_null()) {
      order = arg<std::vector<std::string>>(args, "order");
    }
    return answer(library::moveBook(core.db(), arg<std::string>(args, "bookId"), arg<std::string>(args, "shelfId"),
                                    order, core.now()));
  });
}

}  // namespace tomelin::service
