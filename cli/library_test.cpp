/*
 * Checks the search command's output and order against a small library in a temporary folder.
 */
#include "cli/library.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

TEST(SearchCommand, PrintsTheMatchingTitlesBestFirst) {
  testing::TempFolder folder;
  {
    // This scope closes the filling Core before printSearch opens its own on the same folder.
    service::Core core({folder.path(), nullptr});
    auto add = [&](const std::string& id, const std::string& title, const std::string& author) {
      // File name, hash-like field and folder derive from the id, so they differ per book: id 2
      // gives "2.epub", "h2" and "books/2".
      store::insertBook(core.db(), {id, title, author, "", "epub", id + ".epub", "h" + id, 1, "books/" + id, {}}, core.now());
    };
    add("1", "A Year at O’Brien’s", "");
    add("2", "O’Brien’s Café", "");
    add("3", "Dublin Tales", "Kate O'Brien");
    add("4", "Unrelated", "");
  }
  struct Case {
    const char* query;
    const char* printed;
  };
  // A straight apostrophe finds the curly one, a title starting with the match comes first and an
  // author match last; "cafe" finds "Café".
  const Case cases[] = {{"o'brien", "O’Brien’s Café\nA Year at O’Brien’s\nDublin Tales\n"},
                        {"cafe", "O’Brien’s Café\n"},
                        {"!!", ""}};
  for (const auto& c : cases) {
    std::ostringstream out, err;
    ASSERT_EQ(printSearch(folder.path(), c.query, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), c.printed) << c.query;
  }
}

}  // namespace
}  // namespace tomelin::cli
