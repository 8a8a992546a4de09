// The reader's commands: "reader.open", "reader.opened", "reader.savePosition", "reader.setLayout",
// "reader.settings", "reader.saveSettings", "reader.saveSnapshot" and "reader.snapshot".
#include "core/reader/reader_store.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/queries.h"

namespace tomelin::service {

void registerReaderCommands(Core& core) {
  auto& c = core.commands();

  c.add("reader.open", [&core](const Json& args) -> Json {
    return reader::openBookInfo(core.db(), arg<std::string>(args, "bookId"));
  });
  c.add("reader.opened", [&core](const Json& args) -> Json {
    return {{"startedAt", reader::markOpened(core.db(), arg<std::string>(args, "bookId"), core.now())}};
  });
  c.add("reader.savePosition", [&core](const Json& args) -> Json {
    std::string cfi = arg<std::string>(args, "cfi");
    if (cfi.empty()) throw CommandError("Missing argument: cfi");
    store::savePosition(core.db(), arg<std::string>(args, "bookId"), cfi, arg<int64_t>(args, "page"), core.now());
    return true;
  });
  c.add("reader.setLayout", [&core](const Json& args) -> Json {
    auto chars = argOr<std::string>(args, "sectionChars", "");
    reader::storeBookLayout(core.db(), arg<std::string>(args, "bookId"), arg<int64_t>(args, "totalPages"),
                            chars.empty() ? std::nullopt : std::optional<std::string>(chars), core.now());
    return true;
  });
  c.add("reader.settings", [&core](const Json&) -> Json { return reader::loadReaderSettings(core.db()); });
  c.add("reader.saveSettings", [&core](const Json& args) -> Json {
    reader::saveReaderSettings(core.db(), arg<std::string>(args, "text"), core.now());
    return true;
  });
  c.add("reader.saveSnapshot", [&core](const Json& args) -> Json {
    reader::savePageSnapshot(core.dataFolder(), arg<std::string>(args, "bookId"), args.value("snapshot", Json()));
    return true;
  });
  c.add("reader.snapshot", [&core](const Json& args) -> Json {
    return reader::loadPageSnapshot(core.dataFolder(), arg<std::string>(args, "bookId"));
  });
}

}  // namespace tomelin::service
