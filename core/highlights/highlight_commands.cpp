// The highlight commands: "highlights.list", "highlights.change", "highlights.note", "highlights.saveNote",
// "highlights.appendNote", "highlights.saveChapters" and "highlights.export".
#include "core/highlights/highlight_export.h"
#include "core/highlights/highlight_store.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/ids.h"
#include "core/store/settings.h"

namespace tomelin::service {

namespace {

// The export reads a book's notes under this same prefix, so both must change together. An empty
// id is refused, as it would give one key that belongs to no book.
std::string noteKey(const Json& args) {
  std::string bookId = arg<std::string>(args, "bookId");
  if (bookId.empty()) throw CommandError("Missing argument: bookId");
  return "book_note:" + bookId;
}

}  // namespace

// The handlers keep a reference to core, so core must outlive the commands registered here.
void registerHighlightCommands(Core& core) {
  auto& c = core.commands();
  c.add("highlights.list", [&core](const Json& args) -> Json {
    return highlights::loadHighlights(core.db(), arg<std::string>(args, "bookId"));
  });
  // Missing steps become a null value, which applyChange refuses because it is not a list. The
  // answer holds the ids of the highlights created.
  c.add("highlights.change", [&core](const Json& args) -> Json {
    return highlights::applyChange(core.db(), arg<std::string>(args, "bookId"), args.value("steps", Json()),
                                   core.now(), store::randomUuid);
  });
  c.add("highlights.note", [&core](const Json& args) -> Json {
    // A book without saved notes answers an empty string and not an error.
    return store::getSetting(core.db(), noteKey(args)).value_or("");
  });
  c.add("highlights.saveNote", [&core](const Json& args) -> Json {
    store::putSetting(core.db(), noteKey(args), arg<std::string>(args, "text"), core.now());
    return true;
  });
  // Adds a passage to the book's notes, after a blank line unless the notes are blank. Answers the notes.
  c.add("highlights.appendNote", [&core](const Json& args) -> Json {
    std::string key = noteKey(args);
    std::string added = arg<std::string>(args, "text");
    std::string text;
    // Reading and writing share one transaction because the new text is built from the old.
    core.db().transaction([&] {
      text = store::getSetting(core.db(), key).value_or("");
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
      // Trailing white space is gone by now, so notes "a\n" and a passage "b" give "a\n\nb", while
      // blank notes give just "b".
      text = text.empty() ? added : text + "\n\n" + added;
      store::putSetting(core.db(), key, text, core.now());
    });
    return text;
  });
  c.add("highlights.saveChapters", [&core](const Json& args) -> Json {
    highlights::saveChapterPages(core.dataFolder(), arg<std::string>(args, "bookId"), args.value("chapters", Json()));
    return true;
  });
  c.add("highlights.export", [&core](const Json& args) -> Json {
    std::string format = argOr<std::string>(args, "format", "md");
    // Checked here because the choice below would treat any other word as Markdown.
    if (format != "md" && format != "json") throw CommandError("Export as md or json");
    return highlights::exportHighlights(core.db(), core.dataFolder(), arg<std::string>(args, "bookId"),
                                        format == "json" ? highlights::ExportFormat::Json
                                                         : highlights::ExportFormat::Markdown);
  });
}

}  // namespace tomelin::service
