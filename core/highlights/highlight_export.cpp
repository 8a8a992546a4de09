/*
 * Keeps a book's chapter list as a JSON file and combines it with the database to export
 * highlights and notes. saveChapterPages checks and stores the list; loadChapterPages reads it
 * back filtered and sorted, and ChapterStarts searches it for the chapter of a page. Both export
 * forms look up the book first and then walk its undeleted highlights in the same order. A missing
 * chapter file still allows an export, just without chapter names.
 */
#include "core/highlights/highlight_export.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/service/registry.h"
#include "core/store/settings.h"

namespace tomelin::highlights {

using service::CommandError;

namespace {

std::filesystem::path chaptersPath(const std::filesystem::path& dataFolder, const std::string& bookId) {
  // Only letters, digits, "_" and "-" reach the file name, so an id can never leave the folder.
  std::string safe = bookId;
  for (char& c : safe) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    // Each unwanted byte becomes one "_", so "a/b.c" is kept as "a_b_c.json".
    if (!keep) c = '_';
  }
  return dataFolder / "book-chapters" / (safe + ".json");
}

// The chapters by start page, for finding the chapter of each of thousands of highlights.
struct ChapterStarts {
  std::vector<int64_t> pages;
  std::vector<std::string> labels;

  // The two lists run in parallel, and the pages must come in rising order for the search in of.
  // loadChapterPages delivers them checked and sorted.
  explicit ChapterStarts(const Json& chapters) {
    for (const auto& c : chapters) {
      pages.push_back(c["startPage"].get<int64_t>());
      labels.push_back(c["label"].get<std::string>());
    }
  }
  // The label of the last chapter that starts on or before the page, "" before the first.
  const std::string& of(int64_t page) const {
    // Static, so that the returned reference stays valid after the call.
    static const std::string none;
    // Finds the first chapter starting after the page and steps back one. With starts 1, 10 and
    // 25, page 12 finds 25 and gives the chapter at 10; page 0 finds the first and gives none.
    auto after = std::upper_bound(pages.begin(), pages.end(), page);
    return after == pages.begin() ? none : labels[after - pages.begin() - 1];
  }
};

// Each line of the passage as a line of a Markdown quotation.
std::string quoted(const std::string& text) {
  // The first line gets its mark here and later ones after each line break: "a\nb" becomes "> a\n>
  // b".
  std::string out = "> ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "> ";
  }
  return out;
}

}  // namespace

void saveChapterPages(const std::filesystem::path& dataFolder, const std::string& bookId, const Json& chapters) {
  if (bookId.empty()) throw CommandError("Missing argument: bookId");
  if (!chapters.is_array()) throw CommandError("Invalid argument: chapters");
  Json kept = Json::array();
  // The whole list is checked before a file is touched, so one bad entry leaves the kept list as
  // it was. Other fields of an entry are dropped.
  for (const auto& c : chapters) {
    if (!c.is_object() || !c.contains("label") || !c["label"].is_string() || !c.contains("startPage") ||
        !c["startPage"].is_number_integer())
      throw CommandError("Invalid argument: chapters");
    kept.push_back({{"label", c["label"]}, {"startPage", c["startPage"]}});
  }
  auto path = chaptersPath(dataFolder, bookId);
  std::filesystem::create_directories(path.parent_path());
  // Written beside and renamed, so an export never reads half a list.
  auto temp = path;
  temp += ".part";
  {
    // The inner block closes the stream before the rename, so buffered text is handed over by
    // then.
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << kept.dump();
    if (!file) throw CommandError("Could not keep the book's chapters");
  }
  std::filesystem::rename(temp, path);
}

Json loadChapterPages(const std::filesystem::path& dataFolder, const std::string& bookId) {
  std::ifstream file(chaptersPath(dataFolder, bookId), std::ios::binary);
  if (!file) return Json::array();
  std::stringstream text;
  text << file.rdbuf();
  // Parsing without exceptions marks broken text as discarded, and the book then counts as having
  // no chapters.
  Json value = Json::parse(text.str(), nullptr, false);
  Json chapters = Json::array();
  if (value.is_discarded() || !value.is_array()) return chapters;
  for (const auto& c : value)
    if (c.is_object() && c.value("label", Json()).is_string() && c.value("startPage", Json()).is_number_integer())
      chapters.push_back(c);
  // Stable, so chapters starting on one page keep their stored order and the last of them is the
  // one a highlight gets.
  std::stable_sort(chapters.begin(), chapters.end(),
                   [](const Json& a, const Json& b) { return a["startPage"].get<int64_t>() < b["startPage"].get<int64_t>(); });
  return chapters;
}

Json exportHighlightsJson(store::StoreHandle& db, const std::filesystem::path& dataFolder, const std::string& bookId) {
  auto books = db.select("SELECT title, author FROM books WHERE id = $1 AND deleted_at IS NULL", {bookId});
  // A deleted book keeps its row but is filtered out by the query, so it ends here like an unknown
  // id.
  if (books.empty()) throw CommandError("This book is no longer in your library.");
  ChapterStarts chapters(loadChapterPages(dataFolder, bookId));
  Json list = Json::array();
  for (auto& h : db.select("SELECT page, color, text, anchor, created_at, updated_at FROM highlights "
                           "WHERE book_id = $1 AND deleted_at IS NULL ORDER BY sort_key, created_at",
                           {bookId})) {
    // The chapter is worked out at export and not stored with the highlight; it is "" before the
    // first chapter.
    h["chapter"] = chapters.of(h["page"].get<int64_t>());
    list.push_back(std::move(h));
  }
  return {{"title", books[0]["title"]},
          {"author", books[0]["author"]},
          {"highlights", std::move(list)},
          {"notes", store::getSetting(db, "book_note:" + bookId).value_or("")}};
}

std::string exportHighlights(store::StoreHandle& db, const std::filesystem::path& dataFolder,
                             const std::string& bookId, ExportFormat format) {
  // Bytes that are not valid UTF-8 are replaced in the output, where the default handling would
  // throw.
  if (format == ExportFormat::Json)
    return exportHighlightsJson(db, dataFolder, bookId).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  auto books = db.select("SELECT title, author FROM books WHERE id = $1 AND deleted_at IS NULL", {bookId});
  if (books.empty()) throw CommandError("This book is no longer in your library.");
  ChapterStarts chapters(loadChapterPages(dataFolder, bookId));
  std::string out = "# " + books[0]["title"].get<std::string>() + "\n\n";
  std::string author = books[0]["author"].get<std::string>();
  if (!author.empty()) out += "by " + author + "\n\n";
  // Only what the text shows is read, in the list's order.
  auto rows = db.select("SELECT text, color, page FROM highlights WHERE book_id = $1 AND deleted_at IS NULL "
                        "ORDER BY sort_key, created_at",
                        {bookId});
  // Points at a label inside chapters or at the static empty one, both of which outlive the loop.
  const std::string* chapter = nullptr;
  for (const auto& h : rows) {
    int64_t page = h["page"].get<int64_t>();
    const std::string& label = chapters.of(page);
    // A heading appears when the label differs from that of the previous highlight, so three
    // passages in one chapter share one heading. Highlights before the first chapter get none.
    if (!label.empty() && (!chapter || label != *chapter)) out += "## " + label + "\n\n";
    chapter = &label;
    out += quoted(h["text"].get_ref<const std::string&>());
    out += "\n\nPage " + std::to_string(page) + " · " + h["color"].get_ref<const std::string&>() + "\n\n";
  }
  if (rows.empty()) out += "No highlights yet.\n\n";
  // Trimmed at the end first, so notes of nothing but white space add no heading.
  std::string notes = store::getSetting(db, "book_note:" + bookId).value_or("");
  while (!notes.empty() && std::isspace(static_cast<unsigned char>(notes.back()))) notes.pop_back();
  if (!notes.empty()) out += "## Notes\n\n" + notes + "\n\n";
  // Each part above ends in two line breaks; dropping one leaves the text ending in a single one.
  out.pop_back();
  return out;
}

}  // namespace tomelin::highlights
