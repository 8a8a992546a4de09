#include "core/library/import/book_import.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_file.h"
#include "core/store/queries.h"
#include "core/store/sql_service.h"
#include "core/testing/temp_folder.h"

namespace tomelin::library {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct ImportFixture : ::testing::Test {
  TempFolder data, source;
  store::SqlService sql{data.path(), {{store::kDatabaseUrl, store::leafnestMigrations()}}};
  store::Store store{sql};
  store::StoreHandle& db = store.getStore();
  store::FakeClock clock{1'781'491'460'123};
  // Files named "*-drm.*" are copy-protected; "*-broken.*" fail to open; the rest read as plain text.
  ImportContext ctx{db, data.path(), clock,
                    [](std::string_view bytes, std::string_view name) {
                      std::string n(name);
                      if (n.find("-drm.") != std::string::npos) throw CopyProtectedError();
                      if (n.find("-broken.") != std::string::npos) throw BookOpenError("File type not supported");
                      return readBookFacts(bytes, "book.txt");
                    },
                    [](const BookFacts&) { return std::string("Philosophy"); }};

  std::string book(const std::string& name, const std::string& text) {
    writeFile(source.path() / name, text);
    return (source.path() / name).string();
  }
};

TEST_F(ImportFixture, AddsACopyAndTheRow) {
  std::string path = book("Book.TXT", "Title: The Quiet Garden\nAuthor: Ann Lee\n\nOnce upon a time.");
  BookImportResult r = importBookFile(ctx, path);
  ASSERT_EQ(r.status, "added") << r.message.value_or("");
  EXPECT_EQ(r.title, "The Quiet Garden");
  auto row = store::getBook(db, *r.bookId);
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["format"], "txt");
  EXPECT_EQ((*row)["file_name"], "Book.TXT");
  EXPECT_EQ((*row)["author"], "Ann Lee");
  EXPECT_EQ((*row)["genre"], "Philosophy");
  EXPECT_EQ((*row)["stored_path"], "books/" + *r.bookId + ".txt");
  EXPECT_EQ((*row)["added_at"], "2026-06-15T02:44:20.123Z");
  EXPECT_EQ((*row)["added_at"], (*row)["updated_at"]);
  EXPECT_EQ((*row)["file_hash"].get<std::string>().size(), 64u);
  std::ifstream stored(data.path() / (*row)["stored_path"].get<std::string>(), std::ios::binary);
  std::string copy((std::istreambuf_iterator<char>(stored)), {});
  EXPECT_EQ(copy.size(), fs::file_size(path));
}

TEST_F(ImportFixture, SameContentTwiceIsADuplicateUntilTheBookIsRemoved) {
  std::string a = book("a.txt", "Title: First\n\nSame words.");
  std::string b = book("b.txt", "Title: First\n\nSame words.");
  auto results = importBookFiles(ctx, {a, b}, nullptr, nullptr);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].status, "duplicate");
  EXPECT_EQ(results[1].title, "First");
  EXPECT_EQ(results[1].bookId, results[0].bookId);

  removeBook(db, data.path(), *results[0].bookId, "2026-06-16T00:00:00.000Z");
  EXPECT_FALSE(fs::exists(data.path() / "books" / (*results[0].bookId + ".txt")));
  auto again = importBookFile(ctx, b);
  EXPECT_EQ(again.status, "added");
  EXPECT_NE(again.bookId, results[0].bookId);
}

TEST_F(ImportFixture, OutcomesWithoutABook) {
  struct Case {
    std::string name, content, status, message;
  };
  std::vector<Case> cases = {
      {"notes.docx", "whatever", "unsupported", ""},
      {"locked-drm.epub", "PK", "drm", ""},
      {"odd-broken.epub", "PK", "error", "File type not supported"},
  };
  for (const auto& c : cases) {
    auto r = importBookFile(ctx, book(c.name, c.content));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message.value_or(""), c.message) << c.name;
    EXPECT_EQ(r.fileName, c.name);
  }
  auto missing = importBookFile(ctx, (source.path() / "gone.epub").string());
  EXPECT_EQ(missing.status, "error");
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM books")[0]["n"], 0);
  EXPECT_FALSE(fs::exists(data.path() / "books") && !fs::is_empty(data.path() / "books"));
}

TEST_F(ImportFixture, FailedInsertLeavesNoFile) {
  db.execute("CREATE TRIGGER refuse BEFORE INSERT ON books BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto r = importBookFile(ctx, book("x.txt", "Some text"));
  EXPECT_EQ(r.status, "error");
  EXPECT_NE(r.message->find("disk full"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(data.path() / "books"));
}

TEST_F(ImportFixture, AFileThatCannotBeReadWholeAddsNothing) {
  std::string path = book("short.txt", std::string(20000, 'x'));
  ctx.readFile = [](const std::string& p) {
    // The file loses its end while it is read.
    return readBookFile(p, [&](int fd, void* buffer, size_t size) -> ssize_t {
      fs::resize_file(p, 8000);
      return ::read(fd, buffer, std::min<size_t>(size, 4096));
    });
  };
  auto r = importBookFile(ctx, path);
  EXPECT_EQ(r.status, "error");
  EXPECT_EQ(r.message, "The file changed while it was being read");
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM books")[0]["n"], 0);
  EXPECT_FALSE(fs::exists(data.path() / "books") && !fs::is_empty(data.path() / "books"));
  EXPECT_EQ(summarizeImport({r}).notes[0], "\"short.txt\" couldn't be read (The file changed while it was being read).");
}

// A book larger than the memory the program may use is refused whole; it was once stored cut short, with
// the hash of the part that fitted.
TEST_F(ImportFixture, ABookLargerThanTheMemoryAllowedIsNotStoredCutShort) {
  fs::path big = source.path() / "big.txt";
  std::ofstream(big) << "Title: Big\n";
  fs::resize_file(big, 600ull << 20);  // sparse: no disk is used
  EXPECT_EXIT(
      {
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + (200ull << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        auto r = importBookFile(ctx, big.string());
        std::_Exit(r.status == "error" && r.message == "Not enough memory to read the file" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(db.select("SELECT COUNT(*) AS n FROM books")[0]["n"], 0);
}

TEST_F(ImportFixture, NamedPipesAreRefusedAtOnceAndSkippedInFolders) {
  fs::create_directories(source.path() / "shelf");
  ASSERT_EQ(::mkfifo((source.path() / "shelf" / "pipe.epub").c_str(), 0600), 0);
  std::string real = book("shelf/real.txt", "A real book.");
  // Nobody ever writes to the pipe; the import must not wait for a writer.
  auto r = importBookFile(ctx, (source.path() / "shelf" / "pipe.epub").string());
  EXPECT_EQ(r.status, "error");
  EXPECT_EQ(r.message, "Not a file");
  EXPECT_EQ(collectBookFiles({(source.path() / "shelf").string()}, listDirectoryOnDisk),
            std::vector<std::string>{real});
}

TEST_F(ImportFixture, BatchReportsProgressAndStopsBetweenFiles) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i) paths.push_back(book(std::to_string(i) + ".txt", "Book " + std::to_string(i)));
  std::vector<std::string> events;
  int asked = 0;
  auto results = importBookFiles(
      ctx, paths,
      [&](size_t done, size_t total, const std::optional<std::string>& current) {
        events.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + current.value_or("-"));
      },
      [&] { return ++asked > 2; });
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"0/5 1.txt", "1/5 -", "1/5 2.txt", "2/5 -"}));
  ImportNotice notice = summarizeImport(results);
  EXPECT_EQ(notice.added, 2);
  EXPECT_EQ(stoppedNote(paths.size() - results.size()),
            "Stopped: 3 books were not added. Add them again any time; books already in your library are skipped.");
  EXPECT_EQ(stoppedNote(1),
            "Stopped: 1 book was not added. Add them again any time; books already in your library are skipped.");
}

TEST(CollectBookFiles, WalksFoldersInNaturalOrderToDepthEight) {
  TempFolder root;
  for (const char* f : {"2.epub", "10.epub", "Émile.txt", "apple.pdf", "skip.docx", ".hidden/in.epub",
                        "a/b/c/d/e/f/g/h/deep8.epub", "a/b/c/d/e/f/g/h/i/deep9.epub"})
    writeFile(root.path() / f, "x");
  std::string folder = root.path().string() + "/";
  auto found = collectBookFiles({folder, folder + "2.epub", folder + "notes.docx"}, listDirectoryOnDisk);
  std::vector<std::string> names;
  for (auto& p : found) names.push_back(p.substr(root.path().string().size() + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"2.epub", "10.epub", "a/b/c/d/e/f/g/h/deep8.epub", "apple.pdf",
                                             "Émile.txt", "notes.docx"}));
}

TEST(CollectBookFiles, ChildPathsFollowTheParentsSeparator) {
  std::map<std::string, std::vector<DirectoryEntry>> tree = {
      {"C:\\Books\\", {{"Sub", true, false}, {"b.EPUB", false, true}}},
      {"C:\\Books\\Sub", {{"a.txt", false, true}}},
  };
  ListDirectory list = [&](const std::string& p) -> std::optional<std::vector<DirectoryEntry>> {
    auto it = tree.find(p);
    if (it == tree.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(collectBookFiles({"C:\\Books\\"}, list), (std::vector<std::string>{"C:\\Books\\b.EPUB", "C:\\Books\\Sub\\a.txt"}));
}

TEST(SummarizeImport, NotesInGroupOrderWithPluralForms) {
  std::vector<BookImportResult> results = {
      {"error", "bad.epub", {}, {}, "File not found"},
      {"duplicate", "1.epub", "A", "id1", {}},
      {"drm", "locked.mobi", {}, {}, {}},
      {"duplicate", "2.epub", "B", "id2", {}},
      {"unsupported", "x.doc", {}, {}, {}},
      {"duplicate", "3.epub", "C", "id3", {}},
      {"added", "new.epub", "New", "id9", {}},
      {"duplicate", "4.epub", "D", "id4", {}},
  };
  ImportNotice n = summarizeImport(results);
  EXPECT_EQ(n.added, 1);
  EXPECT_EQ(n.notes,
            (std::vector<std::string>{
                "4 books were already in your library, so they were skipped: \"A\", \"B\", \"C\" and 1 more.",
                "\"locked.mobi\" is protected by DRM (copy protection), so Tomelin can't open it. Try a DRM-free copy of "
                "the book.",
                "\"x.doc\" isn't a supported file type. Supported: EPUB, PDF, MOBI, AZW3, FB2, CBZ, TXT.",
                "\"bad.epub\" couldn't be read (File not found).",
            }));
  std::vector<BookImportResult> drm(5, {"drm", "f.azw3", {}, {}, {}});
  EXPECT_EQ(summarizeImport(drm).notes[0],
            "5 books are protected by DRM (copy protection), so Tomelin can't open them: \"f.azw3\", \"f.azw3\", "
            "\"f.azw3\" and 2 more.");
}

}  // namespace
}  // namespace tomelin::library
