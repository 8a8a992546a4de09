// "library.plainTextBook": a stored TXT book laid out for the reader (chapters' HTML, table of contents,
// title and author).
#include <filesystem>

#include "core/library/formats/book_file.h"
#include "core/library/formats/plain_text_book.h"
#include "core/service/commands.h"
#include "core/service/core.h"

namespace tomelin::service {
namespace {

// A stored book's path is relative to the data folder ("books/<id>.txt"); nothing outside it is read.
std::filesystem::path storedFile(const std::filesystem::path& dataFolder, const std::string& storedPath) {
  std::filesystem::path relative(storedPath);
  if (storedPath.empty() || relative.is_absolute() || relative.has_root_name()) throw CommandError("Invalid argument: storedPath");
  for (const auto& part : relative)
    if (part == "..") throw CommandError("Invalid argument: storedPath");
  return dataFolder / relative;
}

std::string readWholeFile(const std::filesystem::path& path) {
  try {
    return library::readBookFile(path);
  } catch (const library::BookFileError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

void registerFormatCommands(Core& core) {
  core.commands().add("library.plainTextBook", [&core](const Json& args) -> Json {
    std::string bytes = readWholeFile(storedFile(core.dataFolder(), arg<std::string>(args, "storedPath")));
    library::PlainTextBook book = library::openPlainTextBook(bytes, arg<std::string>(args, "fileName"));
    Json sections = Json::array(), toc = Json::array();
    for (const auto& s : book.sections) sections.push_back({{"id", s.id}, {"size", s.size}, {"html", s.html}});
    for (const auto& t : book.toc) toc.push_back({{"label", t.label}, {"href", t.href}});
    return {{"title", book.title},
            {"author", book.author ? Json(*book.author) : Json(nullptr)},
            {"sections", sections},
            {"toc", toc}};
  });
}

}  // namespace tomelin::service
