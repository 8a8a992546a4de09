/*
 * Fills a store in a temporary folder with four books and runs the title repair over them once.
 * The context's two callbacks take the place of reading a book file and choosing a genre, and both
 * record their calls. The checks cover the returned count, the stored rows and those records, so a
 * needless file read fails the test just as a wrong title does.
 */
#include "core/library/import/title_repair.h"

#include <gtest/gtest.h>

#include "core/store/sql_service.h"
#include "core/testing/temp_folder.h"

namespace tomelin::library {
namespace {

TEST(RepairBookTitles, PlaceholderTitlesTakeTheFileNamesTitleAndANewShelf) {
  testing::TempFolder data;
  store::SqlService sql{data.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store store{sql};
  auto& db = store.getStore();
  store::FakeClock clock{1'781'491'460'123};
  struct Row {
    const char *id, *title, *fileName, *storedPath;
    int manual, available;
  };
  // Book b differs from a in two ways: it is placed by hand, and its path climbs out of the data
  // folder. The file name of c is itself a placeholder, and d already has a proper title.
  for (Row r : std::vector<Row>{{"a", "Microsoft Word - draft3.docx", "Deep Water - Kim Park.epub", "books/a.epub", 0, 1},
                                {"b", "Untitled", "Growing Calm.epub", "../../outside.epub", 1, 1},
                                {"c", "Untitled", "Untitled.epub", "books/c.epub", 0, 1},
                                {"d", "A Real Title", "Something Else.epub", "books/d.epub", 0, 1}})
    db.execute("INSERT INTO books (id, title, author, genre, genre_is_manual, format, file_name, file_hash, file_size, "
               "stored_path, file_available, added_at, updated_at) VALUES ($1, $2, '', 'Uncategorized', $3, 'epub', $4, "
               "$1, 1, $5, $6, 't', 't')",
               {r.id, r.title, r.manual, r.fileName, r.storedPath, r.available});

  std::vector<std::string> read;
  std::vector<std::string> classified;
  TitleRepairContext ctx{db, data.path(), clock,
                         [&](const std::filesystem::path& file) {
                           read.push_back(file.lexically_relative(data.path()).string());
                           BookFacts f;
                           // Differs from the title in the file name, so the check for "Deep
                           // Water" below shows that the file name wins.
                           f.title = "from file";
                           f.subjects = {"Ocean"};
                           return f;
                         },
                         [&](const BookFacts& facts) {
                           classified.push_back(facts.title + "|" + facts.author + "|" +
                                                (facts.subjects.empty() ? "" : facts.subjects[0]));
                           return std::string("Nature");
                         }};
  // Books a and b are the two; c and d are not counted.
  EXPECT_EQ(repairBookTitles(ctx), 2);

  auto rows = db.select("SELECT id, title, author, genre FROM books ORDER BY id");
  EXPECT_EQ(rows[0]["title"], "Deep Water");
  EXPECT_EQ(rows[0]["author"], "Kim Park");
  EXPECT_EQ(rows[0]["genre"], "Nature");
  EXPECT_EQ(rows[1]["title"], "Growing Calm");
  EXPECT_EQ(rows[1]["genre"], "Uncategorized") << "a book placed by hand keeps its shelf";
  EXPECT_EQ(rows[2]["title"], "Untitled") << "still a placeholder: left alone";
  EXPECT_EQ(rows[3]["title"], "A Real Title");
  // The stored copy is read for the first book only: the second one's path leads outside the data folder.
  EXPECT_EQ(read, std::vector<std::string>{"books/a.epub"});
  // Book b is still classified although its shelf is kept. Its file is not read, so author and
  // subject are empty, hence the two bare bars.
  EXPECT_EQ(classified, (std::vector<std::string>{"Deep Water|Kim Park|Ocean", "Growing Calm||"}));
}

}  // namespace
}  // namespace tomelin::library
