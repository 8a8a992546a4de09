/*
 * Runs the cover and profile picture commands on generated pictures in the test folder, then
 * decodes what was stored and checks its size and, in one case, its colour. Each book gets a real
 * EPUB file, which covers.restoreOwn reads, while the cover in its row is set separately. Keeping
 * the two different lets a case tell the book's own cover from the reader's picture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/library/formats/cover_picture.h"
#include "core/library/formats/testing/book_fixtures.h"
#include "core/store/settings.h"
#include "core/testing/core_test.h"

namespace tomelin::library {
namespace {

using service::Json;

class CoverCommands : public testing::CoreTest {
 protected:
  // Creates missing parent folders and returns the full path. The stream is a temporary, closed at
  // the end of its statement, so the bytes are written out before a command opens the file.
  std::string writeFile(const std::string& name, const std::string& bytes) {
    auto path = folder.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // A book whose stored file is an EPUB with the given cover (none for no picture).
  void addBook(const std::string& id, std::optional<std::string> coverPicture, std::optional<std::string> coverData = {}) {
    fixtures::EpubSpec spec;
    spec.title = "Book " + id;
    spec.cover = std::move(coverPicture);
    writeFile("books/" + id + ".epub", fixtures::epubBytes(spec));
    // The stored path is relative to the data folder and must match the file written above. The
    // picture inside the EPUB is not copied to the row; without coverData the column stays null.
    store::insertBook(core.db(), {id, spec.title, "Ann", "Fiction", "epub", id + ".epub", "h" + id, 10, "books/" + id + ".epub", coverData},
                      core.now());
  }
  Json row(const std::string& id) {
    return core.db().select("SELECT cover_data, updated_at FROM books WHERE id = $1", {id}).at(0);
  }
  // A value that is no data URL or can't be decoded gives a default Picture, so the failure shows
  // in the checks that follow and no empty optional is read.
  static Picture picture(const Json& dataUrl) {
    return decodePicture(fromDataUrl(dataUrl.get<std::string>()).value_or("")).value_or(Picture{});
  }
};

TEST_F(CoverCommands, PickedPictureIsFramedAndStoredAsTheCover) {
  addBook("b1", std::nullopt);
  std::string path = writeFile("pick/photo.png", fixtures::pngBytes(fixtures::solidPicture(1200, 1800, 10, 200, 10)));
  Json opened = ok("covers.openPicture", {{"path", path}});
  // The answer names the original size, because the area sent back is measured in those pixels.
  // Only the picture itself is reduced, its long side from 1800 to 1600.
  EXPECT_EQ(opened["width"], 1200);
  EXPECT_EQ(opened["height"], 1800);
  EXPECT_EQ(picture(opened["picture"]).height, 1600);

  clock->advance(5000);
  ok("covers.save", {{"bookId", "b1"}, {"path", path}, {"area", {{"left", 0}, {"top", 0}, {"width", 1200}, {"height", 1800}}}});
  Json stored = row("b1");
  EXPECT_EQ(stored["updated_at"], core.now());
  Picture cover = picture(stored["cover_data"]);
  EXPECT_EQ(cover.width, 360);
  // The width is fixed at 360 and the height follows the area: 360 * 1800 / 1200 = 540.
  EXPECT_EQ(cover.height, 540);
  // JPEG is lossy, so the green value may differ a little from the 200 that was drawn.
  EXPECT_NEAR(cover.rgba[1], 200, 8);
}

TEST_F(CoverCommands, FailuresLeaveThePreviousCover) {
  addBook("b1", std::nullopt, "data:image/jpeg;base64,AAAA");
  std::string notPicture = writeFile("pick/notes.png", "just some text");
  std::string good = writeFile("pick/photo.png", fixtures::pngBytes(fixtures::solidPicture(30, 45, 1, 2, 3)));
  Json area = {{"left", 0}, {"top", 0}, {"width", 30}, {"height", 45}};
  struct Case {
    const char* name;
    const char* command;
    Json args;
    std::string message;
  };
  // The missing area is reported before the picture is read. The removed book is noticed only at
  // the end, when the update finds no row, so that case needs a good picture and a good area.
  const Case cases[] = {
      {"open text", "covers.openPicture", {{"path", notPicture}}, "That file couldn't be opened as a picture."},
      {"open missing", "covers.openPicture", {{"path", (folder.path() / "gone.png").string()}}, "That file couldn't be opened as a picture."},
      {"save text", "covers.save", {{"bookId", "b1"}, {"path", notPicture}, {"area", area}}, "That file couldn't be opened as a picture."},
      {"no area", "covers.save", {{"bookId", "b1"}, {"path", good}}, "Missing argument: area"},
      {"removed book", "covers.save", {{"bookId", "gone"}, {"path", good}, {"area", area}}, "That book is no longer in your library."},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.message) << c.name;
  EXPECT_EQ(row("b1")["cover_data"], "data:image/jpeg;base64,AAAA");
}

TEST_F(CoverCommands, OwnCoverIsReadAgainFromTheStoredFile) {
  struct Case {
    const char* name;
    std::optional<std::string> ownPicture;
    bool restored;
    int width, height;  // of the stored cover afterwards
  };
  const Case cases[] = {
      {"large cover is scaled down", fixtures::pngBytes(fixtures::solidPicture(1200, 1800, 200, 40, 40)), true, 360, 540},
      {"small cover keeps its size", fixtures::pngBytes(fixtures::solidPicture(300, 450, 200, 40, 40)), true, 300, 450},
      {"no cover of its own keeps the reader's picture", std::nullopt, false, 2, 3},
  };
  // Only 2 by 3 pixels, a size that none of the books' own covers has, so the size alone shows
  // which picture is stored.
  std::string readers = toDataUrl("image/jpeg", encodeJpeg(fixtures::solidPicture(2, 3, 0, 0, 255), 85));
  int n = 0;
  for (const auto& c : cases) {
    // A fresh book for each case, so that no cover carries over from the one before.
    std::string id = "b" + std::to_string(++n);
    addBook(id, c.ownPicture, readers);
    EXPECT_EQ(ok("covers.restoreOwn", {{"bookId", id}}), Json({{"restored", c.restored}})) << c.name;
    Picture cover = picture(row(id)["cover_data"]);
    EXPECT_EQ(cover.width, c.width) << c.name;
    EXPECT_EQ(cover.height, c.height) << c.name;
  }
}

TEST_F(CoverCommands, OwnCoverNeedsTheBooksFile) {
  addBook("away", fixtures::pngBytes(fixtures::solidPicture(30, 45, 1, 2, 3)));
  // The file is still in the folder; the flag alone must stop the command.
  core.db().execute("UPDATE books SET file_available = 0 WHERE id = 'away'");
  EXPECT_EQ(error("covers.restoreOwn", {{"bookId", "away"}}),
            "This book’s file isn’t on this device yet. Sign in and connect to the internet first.");
  addBook("lost", fixtures::pngBytes(fixtures::solidPicture(30, 45, 1, 2, 3)));
  // Here the row still claims the file is available, so the command finds out only when it looks
  // for it.
  std::filesystem::remove(folder.path() / "books/lost.epub");
  EXPECT_NE(error("covers.restoreOwn", {{"bookId", "lost"}}), "");
  EXPECT_EQ(error("covers.restoreOwn", {{"bookId", "nobody"}}), "That book is no longer in your library.");
  EXPECT_TRUE(row("lost")["cover_data"].is_null());
}

TEST_F(CoverCommands, ProfilePictureIsStoredAndRemovedWithANotice) {
  int notices = 0;
  // Adds 1 for the awaited event and 0 for others. The two expected at the end are one for saving
  // and one for removing.
  auto off = core.events().subscribe([&](const std::string& name, const Json&) { notices += name == "profile-picture"; });
  std::string path = writeFile("pick/me.jpg", fixtures::jpegBytes(fixtures::solidPicture(800, 600, 250, 250, 0)));
  ok("profile.savePicture", {{"path", path}, {"area", {{"left", 100}, {"top", 0}, {"width", 600}, {"height", 600}}}});
  Picture stored = picture(Json(store::getSetting(core.db(), "profile_picture").value_or("")));
  EXPECT_EQ(stored.width, 256);
  EXPECT_EQ(stored.height, 256);
  ok("profile.removePicture", Json::object());
  // Removing stores an empty text and keeps the setting, so the value is present but empty.
  EXPECT_EQ(store::getSetting(core.db(), "profile_picture"), "");
  EXPECT_EQ(notices, 2);
  // The handler holds a reference to the local counter, so it is taken off before the counter goes
  // out of scope.
  off();
}

}  // namespace
}  // namespace tomelin::library
