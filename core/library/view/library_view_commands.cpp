// "library.view": the library page's view model in one answer (library_view.h).
#include "core/library/view/library_view.h"
#include "core/service/commands.h"
#include "core/service/core.h"

namespace tomelin::service {

void registerLibraryViewCommands(Core& core) {
  core.commands().add("library.view", [&core](const Json& args) -> Json {
    library::LibraryViewOptions options;
    options.seed = argOr<bool>(args, "seed", false);
    options.locale = argOr<std::string>(args, "locale", "");
    return library::libraryViewJson(library::buildLibraryView(core.db(), core.now(), options));
  });
}

}  // namespace tomelin::service
