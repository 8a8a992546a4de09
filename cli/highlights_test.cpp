/*
 * Seeds one book with a highlight and one without, then runs the command with different arguments
 * and compares exit code and both streams exactly. The Core that seeds the folder is closed before
 * the command opens it.
 */
#include "cli/highlights.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

struct Printed {
  int code;
  std::string out, err;
};

// The pointers lead into args, which lives until the call returns; the first one is an option, not
// a program name.
Printed run(const std::filesystem::path& folder, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  int code = printHighlights(folder, static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

TEST(HighlightsCommand, PrintsTheExportOfTheBookAskedFor) {
  using namespace std::string_literals;
  testing::TempFolder folder;
  {
    service::Core core({folder.path(), nullptr});
    store::insertBook(core.db(), {"b1", "Émile", "Rousseau", "Fiction", "epub", "a.epub", "h1", 1, "books/b1.epub", {}},
                      core.now());
    store::insertBook(core.db(), {"b2", "Bare", "", "Fiction", "epub", "b.epub", "h2", 1, "books/b2.epub", {}}, core.now());
    // Goes through the core's own command rather than a direct insert, so the highlight is stored
    // the way that command stores it.
    auto r = core.invokeAndWait("highlights.change",
                                {{"bookId", "b1"},
                                 {"steps", {{{"op", "create"}, {"anchor", "flow2:o0-4"}, {"color", "blue"},
                                             {"text", "Born"}, {"page", 1}, {"sortKey", 0}}}}});
    ASSERT_TRUE(r.ok) << r.error;
  }
  const std::string markdown = "# Émile\n\nby Rousseau\n\n> Born\n\nPage 1 · blue\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // Asked for by name, "Bare" prints its heading and the empty notice on out with code 0, while
  // the run without arguments skips that book. "émile" is found by case folding, because SQLite's
  // NOCASE does not match É with é.
  const std::vector<Case> cases = {
      {{"--book"s, "Émile"s}, 0, markdown, ""},
      {{}, 0, markdown, ""},  // every book with highlights: the bare book has none
      {{"--book"s, "émile"s}, 0, markdown, ""},
      {{"--book"s, "Bare"s}, 0, "# Bare\n\nNo highlights yet.\n", ""},
      {{"--book"s, "Nobody"s}, 1, "", "No book titled \"Nobody\" in the library\n"},
      {{"--format"s, "txt"s}, 2, "", "The format is md or json\nusage: tomelin-cli highlights [--book TITLE] [--format md|json]\n"},
      {{"--book"s}, 2, "", "usage: tomelin-cli highlights [--book TITLE] [--format md|json]\n"},
  };
  for (const auto& c : cases) {
    Printed r = run(folder.path(), c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // One book found by title gives a bare object, so the author can be read without an index.
  Printed json = run(folder.path(), {"--book", "Émile", "--format", "json"});
  ASSERT_EQ(json.code, 0);
  auto value = nlohmann::json::parse(json.out);
  EXPECT_EQ(value["author"], "Rousseau");
  EXPECT_EQ(value["highlights"][0]["color"], "blue");
}

}  // namespace
}  // namespace tomelin::cli
