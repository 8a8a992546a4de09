/*
 * Runs one sync through the core's "sync.once" command and prints the result as a table with fixed
 * column widths. The counts come from the reply, the row order from the sync engine's push order.
 * A failed sync prints only its error and answers 1.
 */
#include "cli/sync.h"

#include <iomanip>
#include <iostream>

#include "core/service/core.h"
#include "core/store/app_folder.h"
#include "core/sync/sync_engine.h"

namespace tomelin::cli {

int runSync(const std::filesystem::path& dataFolder, std::ostream& out, std::ostream& err,
            std::optional<sync::CloudConfig> cloud) {
  using service::Json;
  service::Core core({dataFolder, nullptr, cloud});
  auto result = core.invokeAndWait("sync.once", Json::object());
  if (!result.ok) {
    err << result.error << "\n";
    return 1;
  }
  const Json& tables = result.value["tables"];
  // A copy, so that one more row can be added at the end.
  std::vector<std::string> order = sync::kPushOrder;
  order.push_back("pages_read");
  out << std::left << std::setw(20) << "table" << std::right << std::setw(8) << "pushed" << std::setw(8) << "pulled"
      << std::setw(9) << "applied" << std::setw(9) << "skipped" << "\n";
  for (const auto& name : order) {
    // A table absent from the reply still gets its row, with zeros.
    Json n = tables.contains(name) ? tables[name] : Json::object();
    out << std::left << std::setw(20) << name << std::right << std::setw(8) << n.value("pushed", 0) << std::setw(8)
        << n.value("pulled", 0) << std::setw(9) << n.value("applied", 0) << std::setw(9) << n.value("skipped", 0) << "\n";
  }
  // A missing key reads as null here, which counts as empty, so the closing line is left out.
  const Json& skipped = result.value["skippedFiles"];
  if (!skipped.empty()) {
    out << "Too large to store in your account, kept on this device only:";
    for (size_t i = 0; i < skipped.size(); ++i) out << (i ? ", " : " ") << skipped[i].get<std::string>();
    out << "\n";
  }
  return 0;
}

int syncCommand(int argc, char**) {
  if (argc != 0) {
    std::cerr << "usage: tomelin-cli sync\n";
    return 2;
  }
  return runSync(store::appDataFolder(), std::cout, std::cerr);
}

}  // namespace tomelin::cli
