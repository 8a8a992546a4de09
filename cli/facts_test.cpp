/*
 * Writes small books to a temporary folder and checks the JSON line that comes back, for readable
 * files and for several that fail. Failures must arrive as a key in the line, not as an exception.
 */
#include "cli/facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/library/formats/testing/book_fixtures.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

TEST(FactsCommand, EveryFileGetsALine) {
  using namespace tomelin::library::fixtures;
  tomelin::testing::TempFolder folder;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary) << bytes;
    return folder.path() / name;
  };
  EpubSpec epub;
  epub.cover = pngBytes(solidPicture(720, 1080, 1, 2, 3));
  auto good = factsLine(write("good.epub", epubBytes(epub)));
  EXPECT_EQ(good["format"], "epub");
  EXPECT_EQ(good["title"], "A Test Book");
  // "Hello world." is 12 characters and the line break makes 13.
  EXPECT_EQ(good["sampleLength"], 13);
  EXPECT_EQ(good["sampleStart"], "Hello world.\n");
  // The 720 by 1080 cover comes back at half size, with its 2:3 shape kept.
  EXPECT_EQ(good["coverWidth"], 360);
  EXPECT_EQ(good["coverHeight"], 540);

  MobiSpec locked;
  locked.encryption = 1;
  EXPECT_EQ(factsLine(write("locked.mobi", mobiBytes(locked)))["drm"], "This book is copy-protected");
  // An empty file gets the same answer as a missing one.
  EXPECT_EQ(factsLine(write("empty.epub", ""))["error"], "File not found");
  EXPECT_EQ(factsLine(write("odd.doc", "words"))["error"], "File type not supported");
  EXPECT_EQ(factsLine(folder.path() / "missing.pdf")["error"], "File not found");
  auto text = factsLine(write("Plain.txt", "Hi"));
  EXPECT_EQ(text["coverWidth"], nullptr);
  EXPECT_EQ(text["format"], "txt");
}

}  // namespace
}  // namespace tomelin::cli
