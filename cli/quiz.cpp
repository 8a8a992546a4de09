/*
 * Turns a stretch of a stored book's text into one activity printed as JSON. The arguments are
 * checked before the core is started. Then the book row is found by title, its file is cut into
 * pages, and the asked pages go to retain.plan, whose answer supplies the passage, kind and
 * settings that retain.write needs. Exit code 2 means unusable arguments, 1 a failure later on, 0
 * a printed result.
 */
#include "cli/quiz.h"

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

namespace {

constexpr const char* kQuizUsage = "usage: tomelin-cli quiz --book TITLE --pages A-B [--kind KIND]\n";
constexpr size_t kPageChars = 1500;

// The book's text cut into pages of 1,500 characters, white space runs counted as one. The tool reads the
// whole text of a TXT book, and of other formats the text sample the library reads, so only the first pages
// of a long book are available there.
std::vector<std::string> bookPages(const std::filesystem::path& file, const std::string& fileName) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("The book's file is missing from the library folder");
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  bool plain = library::detectBookFormat(data, fileName) == library::BookFormat::Txt;
  std::string text = library::collapseSpaces(plain ? library::decodeBookText(data, library::DecodeMode::Strict)
                                                   : library::openBookReader(data, fileName)->sampleText());
  std::vector<std::string> pages;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view page = library::cutText(rest, kPageChars);
    // An empty cut would leave the rest unchanged and the loop would never end.
    if (page.empty()) break;
    pages.emplace_back(page);
    // Moves on by the bytes the cut really took, not by kPageChars, which counts characters.
    rest.remove_prefix(page.size());
  }
  return pages;
}

}  // namespace

int printQuiz(const std::filesystem::path& dataFolder, std::optional<sync::CloudConfig> cloud, int argc, char** argv,
              std::ostream& out, std::ostream& err) {
  std::string title, range, kind;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // An option needs a value after it, so a trailing "--pages" ends in the usage text. An option
    // given twice keeps its last value.
    if ((a == "--book" || a == "--pages" || a == "--kind") && i + 1 < argc) {
      (a == "--book" ? title : a == "--pages" ? range : kind) = argv[++i];
    } else {
      err << kQuizUsage;
      return 2;
    }
  }
  std::smatch m;
  // Six digits at most, so the conversions below cannot overflow.
  if (title.empty() || !std::regex_match(range, m, std::regex(R"((\d{1,6})(?:-(\d{1,6}))?)"))) {
    err << kQuizUsage;
    return 2;
  }
  // A single number is a range of one page: "4" leaves the second group unmatched and reads as
  // 4-4.
  int64_t first = std::stoll(m[1]), last = m[2].matched ? std::stoll(m[2]) : first;
  if (first < 1 || last < first) {
    err << "The pages must be a range like 3-5, starting at page 1\n";
    return 2;
  }

  service::Core core({dataFolder, nullptr, cloud});
  try {
    // NOCASE ignores the case of ASCII letters only. When several books share a title, the one
    // added first is used.
    auto books = core.db().select(
        "SELECT id, title, file_name, stored_path FROM books WHERE deleted_at IS NULL AND title = $1 COLLATE NOCASE "
        "ORDER BY added_at",
        {title});
    if (books.empty()) {
      err << "No book titled \"" << title << "\" in the library\n";
      return 1;
    }
    const auto& book = books[0];
    auto pages = bookPages(dataFolder / book["stored_path"].get<std::string>(), book["file_name"].get<std::string>());
    // First is at least 1 and not above last, so checking last alone keeps every index below in
    // bounds.
    if (static_cast<size_t>(last) > pages.size()) {
      err << "The tool can read pages 1-" << pages.size() << " of this book\n";
      return 1;
    }
    service::Json screens = service::Json::array();
    // Pages count from 1 and the vector from 0: for 2-3 this takes pages[1] and pages[2].
    for (int64_t p = first; p <= last; ++p) screens.push_back({{"start", p}, {"end", p}, {"text", pages[p - 1]}});

    auto plan = core.invokeAndWait("retain.plan", {{"bookId", book["id"]}, {"pages", screens}, {"turn", 0}, {"kind", kind}});
    // A failed plan is thrown so that the handler below adds its prefix, while a failed write
    // prints its own error unchanged.
    if (!plan.ok) throw std::runtime_error(plan.error);
    const auto& config = plan.value["config"];
    auto written = core.invokeAndWait("retain.write", {{"title", book["title"]},
                                                       {"passage", plan.value["passage"]},
                                                       {"kind", plan.value["kind"]},
                                                       {"count", config["count"]},
                                                       {"difficulty", config["difficulty"]}});
    if (!written.ok) {
      err << written.error << "\n";
      return 1;
    }
    service::Json result = {{"book", book["title"]}, {"label", plan.value["label"]}, {"kind", plan.value["kind"]},
                            {"content", written.value}};
    // The replace handler puts a substitute character for invalid UTF-8, where the default would
    // throw.
    out << result.dump(2, ' ', false, service::Json::error_handler_t::replace) << "\n";
    // Null content still counts as success: the JSON is already printed and the exit code stays 0.
    if (written.value.is_null()) err << "Nothing to ask about on these pages.\n";
    return 0;
  } catch (const std::exception& e) {
    err << "Could not ask about these pages: " << e.what() << "\n";
    return 1;
  }
}

int quizCommand(int argc, char** argv) {
  return printQuiz(store::appDataFolder(), std::nullopt, argc, argv, std::cout, std::cerr);
}

}  // namespace tomelin::cli
