/*
 * Runs the import, list and search commands, each on its own Core opened over a data folder and
 * gone when the command returns. Results go to standard output and progress and errors to standard
 * error, so output can be piped. A failed core result is rethrown as an exception, which lets one
 * catch block turn it into a message and exit code 1; a missing argument gives 2 before any Core
 * is opened.
 */
#include "cli/library.h"

#include <filesystem>
#include <iostream>
#include <map>

#include "core/library/import/import_commands.h"
#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

int importCommand(int argc, char** argv) {
  if (argc == 0) {
    std::cerr << "usage: tomelin-cli import PATH…\n";
    return 2;
  }
  std::vector<std::string> paths;
  for (int i = 0; i < argc; ++i) {
    std::error_code ec;
    // The error-code overload is needed because this loop runs outside the try block; a path that
    // cannot be resolved is passed on as typed.
    auto absolute = std::filesystem::absolute(argv[i], ec);
    paths.push_back(ec ? std::string(argv[i]) : absolute.string());
  }
  service::Core core({store::appDataFolder(), nullptr});
  // Nothing in this command sets the flag.
  std::atomic<bool> stop{false};
  // Declared outside the try block so the summary below can still read it.
  library::ImportBatchResult batch;
  try {
    batch = library::importBatch(
        core, paths,
        [](const std::string& label, size_t done, size_t total, const std::optional<std::string>& current) {
          // Other labels print nothing. `done` counts from 0, so the first of three books shows as
          // "Adding 1 of 3".
          if (label == "Adding" && current)
            std::cerr << "Adding " << done + 1 << " of " << total << "… " << *current << "\n";
        },
        stop);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  const auto& notice = batch.notice;
  if (notice.added > 0) std::cout << "✅ Added " << notice.added << (notice.added == 1 ? " book." : " books.") << "\n";
  if (notice.message) std::cout << *notice.message << "\n";
  // Notes do not change the exit code; only an exception makes the import fail.
  for (const auto& note : notice.notes) std::cout << "⚠️ " << note << "\n";
  return 0;
}

int booksCommand() {
  try {
    service::Core core({store::appDataFolder(), nullptr});
    auto result = core.invokeAndWait("library.list", service::Json::object());
    if (!result.ok) throw std::runtime_error(result.error);
    for (const auto& book : result.value)
      std::cout << book["id"].get<std::string>() << "\t" << book["title"].get<std::string>() << "\t"
                << book["author"].get<std::string>() << "\t" << book["genre"].get<std::string>() << "\t"
                << book["format"].get<std::string>() << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Joins two core answers: the search gives ids, the list gives their titles.
int printSearch(const std::filesystem::path& dataFolder, const std::string& query, std::ostream& out, std::ostream& err) {
  try {
    service::Core core({dataFolder, nullptr});
    auto list = core.invokeAndWait("library.list", service::Json::object());
    if (!list.ok) throw std::runtime_error(list.error);
    auto found = core.invokeAndWait("library.search", {{"query", query}});
    if (!found.ok) throw std::runtime_error(found.error);
    std::map<std::string, std::string> titles;
    for (const auto& book : list.value) titles[book["id"].get<std::string>()] = book["title"].get<std::string>();
    // Output follows the order of `bookIds`; the map serves only for lookup, so its own sorting
    // never shows. No matches print nothing and still answer 0.
    for (const auto& id : found.value["bookIds"]) out << titles[id.get<std::string>()] << "\n";
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  return 0;
}

int searchCommand(int argc, char** argv) {
  if (argc == 0) {
    std::cerr << "usage: tomelin-cli search QUERY\n";
    return 2;
  }
  std::string query;
  // Unquoted words are joined by single spaces: `search dublin tales` asks for "dublin tales".
  for (int i = 0; i < argc; ++i) query += (i ? " " : "") + std::string(argv[i]);
  return printSearch(store::appDataFolder(), query, std::cout, std::cerr);
}

}  // namespace tomelin::cli
