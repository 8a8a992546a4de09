// `tomelin-cli deck [--book TITLE]`: the review deck of each book (or of one book) as JSON: the cards due
// now, earliest first, and the cards still to come with their next times, from the core's own schedule.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace tomelin::cli {

int deckCommand(int argc, char** argv);
// The same for a given data folder, written to out; failures go to err. Answers the exit code.
int printDeck(const std::filesystem::path& dataFolder, int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
