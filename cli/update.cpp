/*
 * Checks for or installs a newer release through the core's update commands. Results go to out,
 * while progress and errors go to err, so the JSON from "check" can be read by another program.
 * Wrong arguments are answered with 2 before a core is opened.
 */
#include "cli/update.h"

#include <cmath>
#include <iostream>
#include <string>

#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

namespace {

using service::Json;

const char* kUpdateUsage =
    "usage: tomelin-cli update check     print the newer release on offer as JSON\n"
    "       tomelin-cli update install   download, check and install it into the per-user install folder\n";

}  // namespace

int runUpdate(const std::filesystem::path& dataFolder, int argc, char** argv, std::ostream& out, std::ostream& err) {
  // Any argument count but one gives "", which matches neither action and ends in the usage text.
  const std::string action = argc == 1 ? argv[0] : "";
  if (action != "check" && action != "install") {
    err << kUpdateUsage;
    return 2;
  }
  service::Core core({dataFolder, nullptr});
  if (action == "check") {
    auto result = core.invokeAndWait("update.check", Json::object());
    if (!result.ok) {
      err << "Could not check for updates (" << result.error << ")\n";
      return 1;
    }
    out << result.value.dump(2) << "\n";
    return 0;
  }

  // -1 matches no percentage, so the first event prints its line even at 0%.
  int shown = -1;
  auto stopListening = core.events().subscribe([&](const std::string& name, const Json& data) {
    if (name != "update-progress") return;
    const double total = data.value("total", 0.0), received = data.value("received", 0.0);
    // An absent or zero total gives 0 and avoids the division; 2 of 3 bytes gives 67.
    const int percent = total > 0 ? std::min(100, static_cast<int>(std::lround(received / total * 100))) : 0;
    if (percent != shown) err << "Downloading… " << percent << "%\n";
    shown = percent;
  });
  auto result = core.invokeAndWait("update.install", Json::object());
  // The listener holds references to locals of this function, so it is removed before they go.
  stopListening();
  if (!result.ok) {
    err << "The update could not be installed (" << result.error << "). Please try again later.\n";
    return 1;
  }
  if (result.value["installed"].is_null()) {
    out << "Tomelin is up to date.\n";
    return 0;
  }
  out << "Installed Tomelin " << result.value["installed"].get<std::string>() << " in "
      << result.value["folder"].get<std::string>() << "\n";
  return 0;
}

int updateCommand(int argc, char** argv) {
  return runUpdate(store::appDataFolder(), argc, argv, std::cout, std::cerr);
}

}  // namespace tomelin::cli
