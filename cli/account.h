// `tomelin-cli account signup|signin|signout|status`: the reader's account on the same core as the program.
// The password is read from standard input (without echo on a terminal), never from the command line.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace tomelin::cli {

int accountCommand(int argc, char** argv);
// The same for a given data folder and streams. Answers the exit code.
int runAccount(const std::filesystem::path& dataFolder, int argc, char** argv, std::istream& in, std::ostream& out,
               std::ostream& err);

}  // namespace tomelin::cli
