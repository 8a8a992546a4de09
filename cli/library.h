// `tomelin-cli import PATH…` adds files and folders to the library as the program does and prints the
// summary notice; `tomelin-cli books` lists the library, one book a line.
#pragma once

namespace tomelin::cli {

int importCommand(int argc, char** argv);
int booksCommand();

}  // namespace tomelin::cli
