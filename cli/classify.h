// `tomelin-cli classify [--online] FILE…`: reads each book file's facts and prints the genre the rules give
// it, so a person can check the rules on real books. Offline unless --online (then Open Library is asked
// when the local steps find nothing). The library is not touched.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tomelin::cli {

int classifyCommand(int argc, char** argv);
// One line per file: file, title, genre, base genre and the deciding step, tab-separated. Answers the exit
// code: 1 when any file could not be read.
int printClassifications(const std::vector<std::string>& files, bool online, std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
