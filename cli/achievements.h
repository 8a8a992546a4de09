// `tomelin-cli achievements`: the unlocked achievements with their unlock times, the XP, the level and
// the challenges of today and this week, judged from the application data folder as the Trophy Room
// shows them, printed as JSON. It only reads: news is left for the program to celebrate.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace tomelin::cli {

int achievementsCommand();
// The same for a given data folder, written to out; failures go to err. Answers the exit code.
int printAchievements(const std::filesystem::path& dataFolder, std::ostream& out, std::ostream& err);

}  // namespace tomelin::cli
