/*
 * Reads one book file at a time into a JSON object and prints it on its own line. Keys are filled
 * in as reading goes on, so a file that fails midway keeps those set before the failure, next to
 * the reason.
 */
#include "cli/facts.h"

#include <iostream>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_file.h"
#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/cover_picture.h"

namespace tomelin::cli {

nlohmann::json factsLine(const std::filesystem::path& path) {
  using namespace tomelin::library;
  nlohmann::json line = {{"file", path.filename().string()}};
  try {
    std::string bytes = readBookFile(path);
    std::string name = path.filename().string();
    // Set before the facts are read, so a book that fails in the next step still shows its format.
    line["format"] = formatName(detectBookFormat(bytes, name));
    ImportFacts facts = readBookFacts(bytes, name);
    line["title"] = facts.title;
    line["author"] = facts.author;
    line["subjects"] = facts.facts.subjects;
    line["description"] = facts.facts.description;
    line["sampleLength"] = textLength(facts.facts.sampleText);
    line["sampleStart"] = std::string(cutText(facts.facts.sampleText, 200));
    std::optional<Picture> cover;
    // Without cover data, or when the data URL does not decode, cover stays empty and both sizes
    // are printed as null.
    if (facts.coverData)
      if (auto jpeg = fromDataUrl(*facts.coverData)) cover = decodePicture(*jpeg);
    line["coverWidth"] = cover ? nlohmann::json(cover->width) : nlohmann::json(nullptr);
    line["coverHeight"] = cover ? nlohmann::json(cover->height) : nlohmann::json(nullptr);
  } catch (const CopyProtectedError& e) {
    line["drm"] = e.what();
  } catch (const std::exception& e) {
    line["error"] = e.what();
  } catch (...) {
    line["error"] = "Unknown failure";
  }
  return line;
}

int factsCommand(int argc, char** argv) {
  if (argc < 1) {
    std::cerr << "usage: tomelin-cli facts FILE…\n";
    return 2;
  }
  // Failures are told in the lines, so the exit code stays 0; the flush lets a reader follow along
  // file by file.
  for (int i = 0; i < argc; ++i)
    std::cout << factsLine(argv[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
  return 0;
}

}  // namespace tomelin::cli
