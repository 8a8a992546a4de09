// The reader's commands: "reader.open", "reader.opened", "reader.notePosition", "reader.savePosition",
// "reader.setLayout", "reader.settings", "reader.saveSettings", "reader.saveSnapshot" and "reader.snapshot";
// and for the PDF text view "reader.pdfTextLayout" and "reader.pdfPageTexts".
#include <cstdio>
#include <map>
#include <memory>

#include "core/reader/pdf_text_layout.h"
#include "core/reader/reader_store.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/queries.h"

namespace tomelin::service {
namespace {

// The page on screen is saved a moment after the last turn. Until then the core holds it, so that a
// program closed in that moment still saves it when the core shuts down.
struct NotedPositions {
  Core& core;
  using Position = std::pair<std::string, int64_t>;  // position string, page
  std::map<std::string, Position> waiting;
  // The last position saved for each book: a note of it that arrives late is not kept again.
  std::map<std::string, Position> saved;

  explicit NotedPositions(Core& c) : core(c) {}
  ~NotedPositions() {
    for (const auto& [bookId, position] : waiting) {
      try {
        store::savePosition(core.db(), bookId, position.first, position.second, core.now());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not save position: %s\n", e.what());
      }
    }
  }
};

std::string positionArg(const Json& args) {
  std::string cfi = arg<std::string>(args, "cfi");
  if (cfi.empty()) throw CommandError("Missing argument: cfi");
  return cfi;
}

}  // namespace

void registerReaderCommands(Core& core) {
  auto& c = core.commands();
  auto noted = std::make_shared<NotedPositions>(core);

  c.add("reader.open", [&core](const Json& args) -> Json {
    return reader::openBookInfo(core.db(), arg<std::string>(args, "bookId"));
  });
  c.add("reader.opened", [&core](const Json& args) -> Json {
    return {{"startedAt", reader::markOpened(core.db(), arg<std::string>(args, "bookId"), core.now())}};
  });
  c.add("reader.notePosition", [noted](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    NotedPositions::Position position{positionArg(args), arg<int64_t>(args, "page")};
    auto last = noted->saved.find(bookId);
    if (last == noted->saved.end() || last->second != position) noted->waiting[bookId] = std::move(position);
    return true;
  });
  c.add("reader.savePosition", [&core, noted](const Json& args) -> Json {
    std::string bookId = arg<std::string>(args, "bookId");
    std::string cfi = positionArg(args);
    int64_t page = arg<int64_t>(args, "page");
    store::savePosition(core.db(), bookId, cfi, page, core.now());
    noted->waiting.erase(bookId);
    noted->saved[bookId] = {cfi, page};
    return true;
  });
  c.add("reader.setLayout", [&core](const Json& args) -> Json {
    auto chars = argOr<std::string>(args, "sectionChars", "");
    reader::storeBookLayout(core.db(), arg<std::string>(args, "bookId"), arg<int64_t>(args, "totalPages"),
                            chars.empty() ? std::nullopt : std::optional<std::string>(chars), core.now());
    return true;
  });
  // Fed with every printed page's text items ({box, items}, see pdf_text_layout.h) by the user interface,
  // which reads them from the PDF renderer.
  c.add("reader.pdfTextLayout", [](const Json& args) -> Json {
    auto pages = reader::pdfTextPagesFromJson(args.value("pages", Json::array()));
    return reader::pdfTextBuildToJson(reader::buildPdfText(pages, argOr<std::string>(args, "title", "")));
  });
  c.add("reader.pdfPageTexts", [](const Json& args) -> Json {
    auto pages = reader::pdfTextPagesFromJson(args.value("pages", Json::array()));
    Json out = Json::array();
    for (const auto& p : reader::textOfPrintedPages(pages, argOr<int64_t>(args, "from", 1)))
      out.push_back({{"page", p.page}, {"text", p.text}});
    return out;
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
