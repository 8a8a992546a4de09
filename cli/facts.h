// `tomelin-cli facts FILE…`: the facts the library would read from each book file, one JSON line per file.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace tomelin::cli {

// Never throws: a file that cannot be read or opened gets a line with "error" (or "drm").
nlohmann::json factsLine(const std::filesystem::path& path);

int factsCommand(int argc, char** argv);

}  // namespace tomelin::cli
