#include "core/library/import/import_commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/service/core.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::library {
namespace {

using service::Json;

TEST(ImportCommands, BatchThroughTheCoreWithProgressEventsAndTheLibraryList) {
  testing::TempFolder data, source;
  service::Core core({data.path(), std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC")});
  ASSERT_TRUE(core.invokeAndWait("settings.put", {{"key", "genre_lookup"}, {"value", "0"}}).ok);
  for (const char* name : {"b/2.txt", "b/10.txt", "b/notes.docx"}) {
    std::filesystem::create_directories((source.path() / name).parent_path());
    std::ofstream(source.path() / name) << "Title: Book " << name << "\n\nText of " << name;
  }
  std::mutex mutex;
  std::vector<std::string> progress;
  auto unsubscribe = core.events().subscribe([&](const std::string& event, const Json& data) {
    if (event != "import-progress") return;
    std::lock_guard lock(mutex);
    progress.push_back(data["label"].get<std::string>() + " " + std::to_string(data["done"].get<int>()) + "/" +
                       std::to_string(data["total"].get<int>()) + " " + data["current"].dump());
  });

  auto answer = core.invokeAndWait("library.import", {{"paths", {(source.path() / "b").string()}}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["notice"], Json({{"added", 2}, {"notes", Json::array()}}));
  ASSERT_EQ(answer.value["results"].size(), 2u);
  EXPECT_EQ(answer.value["results"][0]["fileName"], "2.txt");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(progress, (std::vector<std::string>{"Finding 0/0 null", "Adding 0/2 \"2.txt\"", "Adding 1/2 null",
                                                  "Adding 1/2 \"10.txt\"", "Adding 2/2 null"}));
  }
  unsubscribe();

  std::string first = answer.value["results"][0]["bookId"];
  store::insertPages(core.db(), first, {3, 4}, "2026-06-15T03:00:00.000Z", "2026-06-15", "dev");
  store::savePosition(core.db(), first, "flow2:o4600", 4, "t");
  auto list = core.invokeAndWait("library.list", Json::object()).value;
  ASSERT_EQ(list.size(), 2u);
  const Json& book = list[0]["id"] == first ? list[0] : list[1];
  EXPECT_EQ(book["pages_read_count"], 2);
  EXPECT_EQ(book["last_read_at"], "2026-06-15T03:00:00.000Z");
  EXPECT_EQ(book["current_page"], 4);
  EXPECT_TRUE(book["started_at"].is_null());

  auto nothing = core.invokeAndWait("library.import", {{"paths", {(source.path() / "missing-folder").string()}}});
  EXPECT_EQ(nothing.value["notice"]["notes"][0],
            "\"missing-folder\" isn't a supported file type. Supported: EPUB, PDF, MOBI, AZW3, FB2, CBZ, TXT.");
  std::filesystem::create_directories(source.path() / "empty");
  auto empty = core.invokeAndWait("library.import", {{"paths", {(source.path() / "empty").string()}}});
  EXPECT_EQ(empty.value["notice"]["notes"][0], kNothingFoundNote);

  ASSERT_TRUE(core.invokeAndWait("library.remove", {{"id", first}}).ok);
  EXPECT_EQ(core.invokeAndWait("library.list", Json::object()).value.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "books" / (first + ".txt")));

  // Files the reader stopped before they reached the program count as not added.
  std::ofstream(source.path() / "sent.txt") << "Title: Sent\n\nText";
  auto stopped = core.invokeAndWait("library.import", {{"paths", {(source.path() / "sent.txt").string()}}, {"notSent", 2}});
  EXPECT_EQ(stopped.value["notice"], Json({{"added", 1}, {"notes", {stoppedNote(2)}}}));
  auto noneSent = core.invokeAndWait("library.import", {{"paths", Json::array()}, {"notSent", 1}});
  EXPECT_EQ(noneSent.value["notice"], Json({{"added", 0}, {"notes", {stoppedNote(1)}}}));
}

// The command-line tool importing beside the window: two cores, each with its own connection to the one
// data folder, add the same books at the same time.
TEST(ImportCommands, TwoImportsAtOnceAddEachBookOnce) {
  testing::TempFolder data, source;
  constexpr int kBooks = 60;
  for (int i = 0; i < kBooks; ++i)
    std::ofstream(source.path() / ("book" + std::to_string(i) + ".txt")) << "Title: Book " << i << "\n\nText " << i;
  service::Core window({data.path(), nullptr}), tool({data.path(), nullptr});
  ASSERT_TRUE(window.invokeAndWait("settings.put", {{"key", "genre_lookup"}, {"value", "0"}}).ok);

  std::atomic<bool> stop{false};
  std::vector<BookImportResult> results[2];
  std::thread first([&] { results[0] = importBatch(window, {source.path().string()}, [](auto&&...) {}, stop).results; });
  std::thread second([&] { results[1] = importBatch(tool, {source.path().string()}, [](auto&&...) {}, stop).results; });
  first.join();
  second.join();

  int added = 0;
  for (const auto& batch : results) {
    ASSERT_EQ(batch.size(), size_t(kBooks));
    for (const auto& r : batch) {
      EXPECT_TRUE(r.status == "added" || r.status == "duplicate") << r.status << " " << r.message.value_or("");
      added += r.status == "added";
    }
  }
  EXPECT_EQ(added, kBooks);
  auto counts = window.db().select("SELECT COUNT(*) AS n, COUNT(DISTINCT file_hash) AS hashes FROM books");
  EXPECT_EQ(counts[0]["n"], kBooks);
  EXPECT_EQ(counts[0]["hashes"], kBooks);
  auto copies = std::distance(std::filesystem::directory_iterator(data.path() / "books"), {});
  EXPECT_EQ(copies, kBooks);
}

// Copies left in "books" by an import that was killed before its row went in are removed when the next
// batch starts; copies another import is adding right now, and files that are not the import's, stay.
TEST(ImportCommands, ABatchFirstRemovesCopiesAnInterruptedImportLeftBehind) {
  testing::TempFolder data, source;
  service::Core core({data.path(), std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC")});
  ASSERT_TRUE(core.invokeAndWait("settings.put", {{"key", "genre_lookup"}, {"value", "0"}}).ok);
  std::filesystem::path books = data.path() / "books";
  std::filesystem::create_directories(books);
  auto put = [&](const std::string& name) {
    std::ofstream(books / name) << "bytes";
    return books / name;
  };
  const std::string noRow = "0b7e6f3c-2f55-4d1c-9a59-1f8e0c1d2a01.epub";
  const std::string unfinished = "1c8f7a4d-3a66-4e2d-8b6a-2a9f1d2e3b02.txt.part";
  const std::string withRow = "2d9a8b5e-4b77-4f3e-9c7b-3b0a2e3f4c03.epub";
  const std::string beingWritten = "3e0b9c6f-5c88-4a4f-8d8c-4c1b3f4a5d04.pdf.part";
  const std::string beingPublished = "4f1cad70-6d99-4b5a-9e9d-5d2c4a5b6e05.pdf";
  for (const auto& name : {noRow, unfinished, withRow, beingWritten, beingPublished, std::string("notes.txt")})
    put(name);
  store::insertBook(core.db(), {"2d9a8b5e-4b77-4f3e-9c7b-3b0a2e3f4c03", "Kept", "", "Uncategorized", "epub", "k.epub",
                                "h", 5, "books/" + withRow, std::nullopt},
                    core.now());
  // Another process adding these two holds their locks.
  int writing = ::open((books / beingWritten).c_str(), O_RDONLY);
  int publishing = ::open((books / beingPublished).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(writing, LOCK_EX), 0);
  ASSERT_EQ(::flock(publishing, LOCK_EX), 0);

  std::ofstream(source.path() / "new.txt") << "Title: New\n\nText";
  std::atomic<bool> stop{false};
  auto batch = importBatch(core, {(source.path() / "new.txt").string()}, [](auto&&...) {}, stop);
  ::close(writing);
  ::close(publishing);
  ASSERT_EQ(batch.notice.added, 1);

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(books)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{withRow, beingWritten, beingPublished, "notes.txt",
                                         *batch.results[0].bookId + ".txt"}));
}

}  // namespace
}  // namespace tomelin::library
