#include "core/library/import/import_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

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

}  // namespace
}  // namespace tomelin::library
