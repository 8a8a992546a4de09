/*
 * Runs the plain text book command through a real Core on a temporary data folder, checking one
 * full answer and then the paths and files it must refuse.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/service/core.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

TEST(PlainTextBookCommand, AnswersChaptersTocTitleAndAuthor) {
  testing::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "books");
  // The stream is a temporary, so the file is written and closed before the command reads it.
  std::ofstream(folder.path() / "books" / "b1.txt", std::ios::binary) << "Author: Ann\n\nPROLOGUE\n\nIt begins.";
  Core core({folder.path(), nullptr});

  auto r = core.invokeAndWait("library.plainTextBook", {{"storedPath", "books/b1.txt"}, {"fileName", "Night_Falls.txt"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["title"], "Night Falls");
  EXPECT_EQ(r.value["author"], "Ann");
  ASSERT_EQ(r.value["sections"].size(), 1u);
  EXPECT_EQ(r.value["sections"][0]["id"], "txt-0");
  EXPECT_NE(r.value["sections"][0]["html"].get<std::string>().find("<h2 id=\"h0\">PROLOGUE</h2><p>It begins.</p>"),
            std::string::npos);
  EXPECT_EQ(r.value["toc"], Json::parse(R"([{"label":"PROLOGUE","href":"txt:0#h0"}])"));

  // A climb out of the folder, an absolute path, a ".." in the middle and an empty path.
  for (const char* path : {"../outside.txt", "/etc/passwd", "books/../../x.txt", ""}) {
    auto refused = core.invokeAndWait("library.plainTextBook", {{"storedPath", path}, {"fileName", "x.txt"}});
    EXPECT_FALSE(refused.ok) << path;
  }
  // This path passes the check, so the error comes from reading the file.
  auto missing = core.invokeAndWait("library.plainTextBook", {{"storedPath", "books/none.txt"}, {"fileName", "x.txt"}});
  EXPECT_EQ(missing.error, "File not found");
}

}  // namespace
}  // namespace tomelin::service
