// The desktop program's start-up steps that come before the window: the argument that selects the
// reminder check, the installed-copy stamp, and building the application context on its own thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tomelin::service {
class Core;
}

namespace tomelin::host {

// True when any argument is exactly "--study-check" (case-sensitive, anywhere after the program name).
bool isStudyCheck(int argc, char** argv);

// Where the per-user installed program lives: $LOCALAPPDATA (else ~/.local/share) /Programs/Tomelin/tomelin.
std::filesystem::path installedProgramPath();

// The installed program file's last-modification time read now, as Unix milliseconds in decimal, or
// "none" when the file (or the variable that names its folder) is missing.
std::string readInstalledCopyStamp();

// The stamp recorded at start-up: read on the first call; later calls answer the same text for the life
// of the process (update_ready compares it with readInstalledCopyStamp()).
const std::string& installedCopyStamp();

// Builds the application context on a separate thread with an 8 MiB stack and waits for it. A thread
// that cannot be started ends the process with "unable to create thread with 8MiB stack"; a failure
// inside ends it with exit code 101 after saying that creating the context failed.
std::unique_ptr<service::Core> buildContextOnLargeStack(const std::function<std::unique_ptr<service::Core>()>& build);

}  // namespace tomelin::host
