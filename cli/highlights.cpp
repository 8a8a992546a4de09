/*
 * Exports highlights from a data folder as Markdown or JSON. Arguments are checked before the Core
 * is opened, then the books are selected, and each is handed to the exporter by id. The export
 * goes to out; usage, errors and the notice that there is nothing to export go to err, so
 * redirected output holds the export alone.
 */
#include "cli/highlights.h"

#include <iostream>
#include <string>

#include <unicode/unistr.h>

#include "core/highlights/highlight_export.h"
#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

namespace {

constexpr const char* kHighlightsUsage = "usage: tomelin-cli highlights [--book TITLE] [--format md|json]\n";

// Unicode case folding, for the letters that SQLite's NOCASE leaves alone: "Émile" and "émile"
// become equal.
std::string folded(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
  return out;
}

}  // namespace

int printHighlights(const std::filesystem::path& dataFolder, int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::optional<std::string> title;
  std::string format = "md";
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // Both options need a value; given last without one, they fall through to the usage message. A
    // repeated option keeps its last value.
    if ((a == "--book" || a == "--format") && i + 1 < argc) {
      if (a == "--book") title = argv[++i];
      else format = argv[++i];
    } else {
      err << kHighlightsUsage;
      return 2;
    }
  }
  if (format != "md" && format != "json") {
    err << "The format is md or json\n" << kHighlightsUsage;
    return 2;
  }
  service::Core core({dataFolder, nullptr});
  try {
    auto& db = core.db();
    // With a title: the books of that title (letter case aside); without: every book with highlights.
    auto books = title ? db.select("SELECT id, title FROM books WHERE deleted_at IS NULL AND title = $1 COLLATE NOCASE "
                                   "ORDER BY added_at",
                                   {*title})
                       : db.select("SELECT id, title FROM books WHERE deleted_at IS NULL AND EXISTS (SELECT 1 FROM "
                                   "highlights h WHERE h.book_id = books.id AND h.deleted_at IS NULL) "
                                   "ORDER BY title COLLATE NOCASE, added_at");
    if (title) {
      // SQLite folds only ASCII letters; other letters are compared with their case folded.
      if (books.empty()) {
        // Goes through all books not deleted, and only when the query above found no match.
        for (auto& b : db.select("SELECT id, title FROM books WHERE deleted_at IS NULL ORDER BY added_at"))
          if (folded(b["title"].get<std::string>()) == folded(*title)) books.push_back(b);
      }
      if (books.empty()) {
        err << "No book titled \"" << *title << "\" in the library\n";
        return 1;
      }
    }
    if (format == "json") {
      service::Json all = service::Json::array();
      for (auto& b : books) all.push_back(highlights::exportHighlightsJson(db, dataFolder, b["id"].get<std::string>()));
      // The shape depends on the request: one book found by title is printed as a bare object,
      // while several books of that title, or a run without a title, give an array, even of one or
      // none.
      const auto& shown = title && all.size() == 1 ? all[0] : all;
      out << shown.dump(2, ' ', false, service::Json::error_handler_t::replace) << "\n";
      return 0;
    }
    bool first = true;
    for (auto& b : books) {
      if (!first) out << "\n";
      first = false;
      out << highlights::exportHighlights(db, dataFolder, b["id"].get<std::string>(), highlights::ExportFormat::Markdown);
    }
    // With no books left here, no title was given, since an unknown title has already returned 1.
    // Having nothing to export counts as success.
    if (books.empty()) err << "No highlights yet.\n";
    return 0;
  } catch (const std::exception& e) {
    err << "Could not export the highlights: " << e.what() << "\n";
    return 1;
  }
}

int highlightsCommand(int argc, char** argv) {
  return printHighlights(store::appDataFolder(), argc, argv, std::cout, std::cerr);
}

}  // namespace tomelin::cli
