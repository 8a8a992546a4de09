// `tomelin-cli sync`: one full sync of the data folder with the signed-in account, printing what was sent
// and received per table.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "core/sync/cloud_config.h"

namespace tomelin::cli {

int syncCommand(int argc, char** argv);
// The same for a given data folder, cloud (the build settings when none) and streams. Answers the exit code.
int runSync(const std::filesystem::path& dataFolder, std::ostream& out, std::ostream& err,
            std::optional<sync::CloudConfig> cloud = std::nullopt);

}  // namespace tomelin::cli
