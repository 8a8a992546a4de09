/*
 * Runs the file commands through a real Core and compares the answers, the error texts and what
 * ends up on disk. The fixture holds two temporary folders: `root` contains the data folder, and
 * `outside` is a place no command may reach, so links planted between them show whether a path is
 * held back. Tests call ok() or error(), which wait for the command and expect success or failure.
 * The last test swaps links in through beforeOpenForTests, which is global and has to be cleared
 * after use.
 */
#include "core/service/file_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/service/core.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

namespace fs = std::filesystem;

class FileCommandsTest : public ::testing::Test {
 protected:
  tomelin::testing::TempFolder outside;
  tomelin::testing::TempFolder root;
  // Members are built in the order they are declared, so root has to come before data, and data
  // before core.
  fs::path data = root.path() / "app.leafnest.desktop";
  Core core{{data, nullptr}};

  Json ok(const std::string& name, Json args) {
    CommandResult r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  }
  std::string error(const std::string& name, Json args) {
    CommandResult r = core.invokeAndWait(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.value.dump();
    return r.error;
  }
};

TEST_F(FileCommandsTest, TextAndBytesRoundTripUnderTheDataFolder) {
  ok("plugin:fs|write_text_file", {{"path", "page-snapshots/b1.json"}, {"contents", "{\"p\":\"é\"}"}});
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", "page-snapshots/b1.json"}}), "{\"p\":\"é\"}");
  // Read back without the service, so that a write and a read that err alike cannot hide each
  // other.
  std::ifstream in(data / "page-snapshots" / "b1.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"p\":\"é\"}");

  // Bytes with a NUL and a high byte travel as base64.
  ok("plugin:fs|write_file", {{"path", "bin/x.dat"}, {"data", "AP8BAg=="}});
  // The 8 characters, two of them padding, stand for 8 / 4 * 3 - 2 = 4 bytes.
  EXPECT_EQ(fs::file_size(data / "bin" / "x.dat"), 4u);
  EXPECT_EQ(ok("plugin:fs|read_file", {{"path", "bin/x.dat"}}), "AP8BAg==");

  // A second write replaces the file and leaves no temporary file beside it.
  ok("plugin:fs|write_text_file", {{"path", "bin/x.dat"}, {"contents", "new"}});
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", "bin/x.dat"}}), "new");
  // A leftover temporary file would make this 2.
  EXPECT_EQ(ok("plugin:fs|read_dir", {{"path", "bin"}}).size(), 1u);
}

TEST_F(FileCommandsTest, FoldersAreMadeListedAndRemoved) {
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", "a/b/c"}}), false);
  ok("plugin:fs|mkdir", {{"path", "a/b/c"}});
  ok("plugin:fs|mkdir", {{"path", "a/b/c"}});  // already there: still fine
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", "a/b/c"}}), true);
  ok("plugin:fs|write_text_file", {{"path", "a/note.txt"}, {"contents", "x"}});

  Json listing = ok("plugin:fs|read_dir", {{"path", "a"}});
  EXPECT_EQ(listing, Json::parse(R"([{"name":"b","isDirectory":true,"isFile":false},
                                     {"name":"note.txt","isDirectory":false,"isFile":true}])"));

  EXPECT_EQ(error("plugin:fs|remove", {{"path", "a"}}), "The folder is not empty: a");
  ok("plugin:fs|remove", {{"path", "a/note.txt"}});
  // With note.txt gone, "a" still holds b/c, so the removal has to go down two levels.
  ok("plugin:fs|remove", {{"path", "a"}, {"recursive", true}});
  EXPECT_FALSE(fs::exists(data / "a"));
  EXPECT_EQ(error("plugin:fs|remove", {{"path", "a"}}), "No such file or folder: a");
  EXPECT_EQ(error("plugin:fs|read_text_file", {{"path", "missing.txt"}}), "No such file or folder: missing.txt");
  ok("plugin:fs|mkdir", {{"path", "d"}});
  // The folder can be opened for reading; the error comes from the file type check in readAll().
  EXPECT_EQ(error("plugin:fs|read_text_file", {{"path", "d"}}), "Not a file: d");
  EXPECT_EQ(error("plugin:fs|read_dir", {{"path", "nowhere"}}), "No such file or folder: nowhere");
}

TEST_F(FileCommandsTest, PathsLeavingTheFolderAreRefusedByEveryOperation) {
  fs::create_directories(data);
  { std::ofstream(outside.path() / "secret.txt") << "secret"; }
  fs::create_directory_symlink(outside.path(), data / "escape");
  fs::create_symlink(outside.path() / "secret.txt", data / "secret-link.txt");
  fs::create_directories(data / "inner");
  fs::create_directory_symlink(data / "inner", data / "inner-link");  // stays inside: allowed

  // "escape/new.txt" does not exist outside, so it shows that the existing part of a path is
  // resolved even when the rest is missing. The empty path names the data folder itself, which may
  // be listed, so just its removal is expected to fail.
  const std::vector<std::string> refused = {
      (outside.path() / "secret.txt").string(), "../secret.txt", "a/../../secret.txt", "..",
      "escape/secret.txt", "secret-link.txt", "escape/new.txt", "",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    std::string expected = "The path leaves the application data folder: " + path;
    if (!path.empty()) {
      EXPECT_EQ(error("plugin:fs|read_text_file", {{"path", path}}), expected);
      EXPECT_EQ(error("plugin:fs|write_text_file", {{"path", path}, {"contents", "x"}}), expected);
      EXPECT_EQ(error("plugin:fs|exists", {{"path", path}}), expected);
      EXPECT_EQ(error("plugin:fs|mkdir", {{"path", path + "/d"}}), expected + "/d");
      EXPECT_EQ(error("plugin:fs|read_dir", {{"path", path}}), expected);
    }
    EXPECT_EQ(error("plugin:fs|remove", {{"path", path}, {"recursive", true}}), expected);
  }
  // The length 3 keeps the NUL in the string. Only the start of the text is compared, because the
  // message passes through what() as a C string and ends at the NUL.
  EXPECT_EQ(error("plugin:fs|write_text_file", {{"path", std::string("a\0b", 3)}, {"contents", "x"}})
                .rfind("The path leaves the application data folder: a", 0), 0u);
  EXPECT_FALSE(fs::exists(data / "a"));

  std::ifstream in(outside.path() / "secret.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
  EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));

  ok("plugin:fs|write_text_file", {{"path", "inner-link/ok.txt"}, {"contents", "fine"}});
  EXPECT_TRUE(fs::exists(data / "inner" / "ok.txt"));
  // The four are escape, secret-link.txt, inner and inner-link: the refused writes added nothing.
  EXPECT_EQ(ok("plugin:fs|read_dir", {{"path", ""}}).size(), 4u);  // the folder itself lists
}

TEST_F(FileCommandsTest, ALinkSwappedInAfterThePathWasCheckedIsRefusedAtTheOpen) {
  { std::ofstream(outside.path() / "secret.txt") << "secret"; }
  struct Case {
    std::string command;
    Json args;
    std::string opened;   // when this path is about to be opened,
    std::string swapped;  // this one becomes a link to the outside folder (or its file)
  };
  // In the second case the parent is swapped: books/secret.txt exists only outside, so the open
  // succeeds there and the descriptor check has to catch it.
  const std::vector<Case> cases = {
      {"plugin:fs|read_text_file", {{"path", "books/b.txt"}}, "books/b.txt", "books/b.txt"},
      {"plugin:fs|read_file", {{"path", "books/secret.txt"}}, "books/secret.txt", "books"},
      {"plugin:fs|read_dir", {{"path", "shelf"}}, "shelf", "shelf"},
      {"plugin:fs|write_text_file", {{"path", "shelf/new.txt"}, {"contents", "x"}}, "shelf", "shelf"},
      {"plugin:fs|mkdir", {{"path", "shelf/sub"}}, "shelf", "shelf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(data);
    fs::create_directories(data / "books");
    fs::create_directories(data / "shelf");
    { std::ofstream(data / "books" / "b.txt") << "book"; }
    bool swapped = false;
    beforeOpenForTests = [&](const fs::path& path) {
      // Acts once, at the first path with the wanted last name; the data folder itself, which
      // makeFolders() opens first, does not match.
      if (swapped || path.filename() != fs::path(c.opened).filename()) return;
      swapped = true;
      fs::path target = data / c.swapped;
      // Asked before the removal, since the target is gone afterwards.
      bool isFile = fs::is_regular_file(target);
      fs::remove_all(target);
      if (isFile) fs::create_symlink(outside.path() / "secret.txt", target);
      else fs::create_directory_symlink(outside.path(), target);
    };
    EXPECT_EQ(error(c.command, c.args), "The path leaves the application data folder: " + c.args["path"].get<std::string>());
    // The hook refers to variables of this loop pass, so it must not outlive them.
    beforeOpenForTests = nullptr;
    EXPECT_TRUE(swapped);
  }
  // Neither new.txt nor sub was made through the swapped link.
  EXPECT_EQ(fs::directory_iterator(outside.path())->path().filename(), "secret.txt");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tomelin::service
