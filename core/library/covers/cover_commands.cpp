// The reader's own cover pictures and profile picture:
//   "covers.openPicture" {path} → {width, height, picture}: the chosen file for the editor;
//   "covers.save" {bookId, path, area}: the framed area as the book's cover;
//   "covers.restoreOwn" {bookId} → {restored}: the cover read again from the book's stored file (false when
//   the book has none, which leaves the current cover);
//   "profile.savePicture" {path, area} and "profile.removePicture": the setting profile_picture, each change
//   announced as the event "profile-picture".
// `area` is {left, top, width, height} in the original picture's pixels. Decoding runs on the worker pool.
#include <filesystem>
#include <functional>

#include "core/library/covers/picked_picture.h"
#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_file.h"
#include "core/library/import/book_import.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/settings.h"

namespace tomelin::service {
namespace {

using library::PictureArea;
using library::UnreadablePictureError;

constexpr const char* kNotOnDevice =
    "This book’s file isn’t on this device yet. Sign in and connect to the internet first.";
constexpr const char* kBookGone = "That book is no longer in your library.";
// No picture worth framing is this large; a larger file is not read at all.
constexpr std::uintmax_t kMaxPictureFile = 200u << 20;

std::string readPictureFile(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxPictureFile) throw UnreadablePictureError();
  try {
    return library::readBookFile(path);
  } catch (const std::exception&) {
    throw UnreadablePictureError();
  }
}

PictureArea areaArg(const Json& args) {
  const Json& a = arg<Json>(args, "area");
  auto part = [&](const char* name) {
    if (!a.is_object() || !a.contains(name) || !a[name].is_number()) throw CommandError("Missing argument: area");
    return a[name].get<double>();
  };
  return {part("left"), part("top"), part("width"), part("height")};
}

void writeCover(Core& core, const std::string& bookId, const std::string& cover) {
  auto r = core.db().execute("UPDATE books SET cover_data = $1, updated_at = $2 WHERE id = $3 AND deleted_at IS NULL",
                             {cover, core.now(), bookId});
  if (r.rowsAffected == 0) throw CommandError(kBookGone);
}

// The book's own cover from its stored file, or none when the book has no picture of its own.
std::optional<std::string> ownCover(Core& core, const std::string& bookId) {
  auto rows = core.db().select(
      "SELECT stored_path, file_name, file_available FROM books WHERE id = $1 AND deleted_at IS NULL", {bookId});
  if (rows.empty()) throw CommandError(kBookGone);
  const Json& row = rows.front();
  if (row["file_available"].is_number() && row["file_available"].get<int64_t>() == 0) throw CommandError(kNotOnDevice);
  auto file = library::storedFile(core.dataFolder(), row["stored_path"].get<std::string>());
  if (!file) throw CommandError("The book’s file is missing.");
  std::string bytes;
  try {
    bytes = library::readBookFile(*file);
  } catch (const library::BookFileError& e) {
    throw CommandError(std::string("The book’s file couldn’t be read (") + e.what() + ")");
  }
  return library::readBookFacts(bytes, row["file_name"].is_string() ? row["file_name"].get<std::string>() : "")
      .coverData;
}

// Runs blocking work on the worker pool and answers on the core's thread.
void inBackground(Core& core, Reply reply, std::function<Json()> work) {
  core.background().run([&core, reply = std::move(reply), work = std::move(work)] {
    CommandResult answer;
    try {
      answer = {true, work(), ""};
    } catch (const std::exception& e) {
      answer = {false, nullptr, e.what()};
    }
    core.loop().post([reply, answer = std::move(answer)] { reply(answer); });
  });
}

}  // namespace

void registerCoverCommands(Core& core) {
  auto& c = core.commands();

  c.addAsync("covers.openPicture", [&core](const Json& args, Reply reply) {
    auto path = arg<std::string>(args, "path");
    inBackground(core, std::move(reply), [path] {
      auto picture = library::pictureForEditor(readPictureFile(path));
      return Json{{"width", picture.width}, {"height", picture.height}, {"picture", picture.dataUrl}};
    });
  });

  c.addAsync("covers.save", [&core](const Json& args, Reply reply) {
    auto bookId = arg<std::string>(args, "bookId");
    auto path = arg<std::string>(args, "path");
    PictureArea area = areaArg(args);
    inBackground(core, std::move(reply), [&core, bookId, path, area] {
      std::string cover = library::coverFromArea(readPictureFile(path), area);
      writeCover(core, bookId, cover);
      return Json(true);
    });
  });

  c.addAsync("covers.restoreOwn", [&core](const Json& args, Reply reply) {
    auto bookId = arg<std::string>(args, "bookId");
    inBackground(core, std::move(reply), [&core, bookId] {
      auto cover = ownCover(core, bookId);
      if (!cover) return Json{{"restored", false}};
      writeCover(core, bookId, *cover);
      return Json{{"restored", true}};
    });
  });

  c.addAsync("profile.savePicture", [&core](const Json& args, Reply reply) {
    auto path = arg<std::string>(args, "path");
    PictureArea area = areaArg(args);
    inBackground(core, std::move(reply), [&core, path, area] {
      std::string picture = library::profilePictureFromArea(readPictureFile(path), area);
      store::putSetting(core.db(), "profile_picture", picture, core.now());
      core.events().publish("profile-picture");
      return Json(true);
    });
  });

  c.add("profile.removePicture", [&core](const Json&) -> Json {
    store::putSetting(core.db(), "profile_picture", "", core.now());
    core.events().publish("profile-picture");
    return true;
  });
}

}  // namespace tomelin::service
