// `tomelin-cli highlights [--book TITLE] [--format md|json]`: the export of a book's highlights and notes,
// the same text the reader's highlights list saves. Without --book, every book that has highlights.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace tomelin::cli {

int highlightsCommand(int argc, char** argv);
// The same for a given data folder, written to out; failures go to err. Answers the exit code.
int printHighlights(const std::filesystem::path& dataFolder, int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
