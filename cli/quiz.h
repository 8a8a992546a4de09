// `tomelin-cli quiz --book TITLE --pages A-B [--kind KIND]`: asks Daroru Vuv for an activity about those
// pages of a book, through the same commands the reader uses, and prints it as JSON. A tool for checking
// the prompts against a real or scripted model.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "core/sync/cloud_config.h"

namespace tomelin::cli {

int quizCommand(int argc, char** argv);
// The same for a given data folder and cloud settings (the build settings when none); answers the exit code.
int printQuiz(const std::filesystem::path& dataFolder, std::optional<sync::CloudConfig> cloud, int argc, char** argv,
              std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
