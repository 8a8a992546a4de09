// `tomelin-cli stats`: today's statistics record, computed from the application data folder exactly as the
// Stats screen gets it, printed as JSON.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace tomelin::cli {

int statsCommand();
// The same for a given data folder, written to out; failures go to err. Answers the exit code.
int printStats(const std::filesystem::path& dataFolder, std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
