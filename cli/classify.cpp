/*
 * Turns command-line arguments into a list of files and prints a classification line for each one
 * that can be read. The bytes of a file become facts, and the facts with the shared options become
 * a genre. One catalogue client serves the whole run.
 */
#include "cli/classify.h"

#include <iostream>
#include <optional>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_file.h"
#include "core/library/genres/genres.h"
#include "core/library/genres/open_library.h"
#include "core/net/http_client.h"
#include "core/store/clock.h"

namespace tomelin::cli {

int printClassifications(const std::vector<std::string>& files, bool online, std::ostream& out, std::ostream& err) {
  store::SystemClock clock;
  net::CurlHttpClient http(clock);
  library::OpenLibraryClient catalogue(http);
  library::ClassifyOptions options;
  // Without the flag the lookups stay unset. The lambdas hold the catalogue by reference, which
  // works because it outlives the loop below.
  if (online) {
    options.lookups.bookSubjects = [&](const std::string& title, const std::string& author) {
      return catalogue.bookSubjects(title, author);
    };
    options.lookups.authorBooks = [&](const std::string& author) { return catalogue.authorBooks(author); };
  }
  int status = 0;
  for (const auto& file : files) {
    // The try sits inside the loop, so a failing file sets the status to 1 and the next ones are
    // still classified.
    try {
      std::string bytes = library::readBookFile(file);
      library::BookFacts facts = library::readFactsOnly(bytes, std::filesystem::path(file).filename().string());
      library::Classification c = library::classifyBook(facts, options);
      out << file << '\t' << facts.title << '\t' << c.genre << '\t' << c.baseGenre << '\t' << c.step << '\n';
    } catch (const std::exception& e) {
      err << file << ": " << e.what() << "\n";
      status = 1;
    }
  }
  return status;
}

int classifyCommand(int argc, char** argv) {
  std::vector<std::string> files;
  bool online = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--online") {
      online = true;
    } else {
      // Anything but the flag counts as a file, so the flag may stand before, between or after
      // them.
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::cerr << "usage: tomelin-cli classify [--online] FILE…\n";
    return 2;
  }
  return printClassifications(files, online, std::cout, std::cerr);
}

}  // namespace tomelin::cli
