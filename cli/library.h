// `tomelin-cli import PATH…` adds files and folders to the library as the program does and prints the
// summary notice; `tomelin-cli books` lists the library, one book a line; `tomelin-cli search QUERY` prints
// the titles of the matching books in rank order, from the library page's own search.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace tomelin::cli {

int importCommand(int argc, char** argv);
int booksCommand();
int searchCommand(int argc, char** argv);
// The search over a given data folder, written to out; failures go to err. Answers the exit code.
int printSearch(const std::filesystem::path& dataFolder, const std::string& query, std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
