// `tomelin-cli update check|install`: the official copy's updates through the same core commands as the
// program. The manifest address comes from TOMELIN_UPDATE_URL when set.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace tomelin::cli {

int updateCommand(int argc, char** argv);
// The same for a given data folder and streams. Answers the exit code.
int runUpdate(const std::filesystem::path& dataFolder, int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
