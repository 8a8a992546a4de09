// Where the program keeps its files: the application data folder "app.leafnest.desktop".
#pragma once

#include <filesystem>

namespace tomelin::store {

// $APPDATA/app.leafnest.desktop when APPDATA is set, else $XDG_DATA_HOME (or ~/.local/share) with it.
std::filesystem::path appDataFolder();

// Where the per-user installed program lives: $LOCALAPPDATA (else ~/.local/share) /Programs/Tomelin/tomelin;
// empty when neither variable is set.
std::filesystem::path installedProgramPath();

}  // namespace tomelin::store
