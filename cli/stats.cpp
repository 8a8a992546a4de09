/*
 * Asks a core opened on the data folder for the statistics snapshot and prints it as indented
 * JSON.
 */
#include "cli/stats.h"

#include <iostream>

#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

int printStats(const std::filesystem::path& dataFolder, std::ostream& out, std::ostream& err) {
  service::Core core({dataFolder, nullptr});
  auto result = core.invokeAndWait("stats.snapshot", service::Json::object());
  if (!result.ok) {
    err << "Could not load the statistics: " << result.error << "\n";
    return 1;
  }
  // With the replace handler, invalid UTF-8 in a string is substituted; the default handler would
  // throw.
  out << result.value.dump(2, ' ', false, service::Json::error_handler_t::replace) << "\n";
  return 0;
}

int statsCommand() { return printStats(store::appDataFolder(), std::cout, std::cerr); }

}  // namespace tomelin::cli
