#include "core/store/app_folder.h"

#include <cstdlib>
#include <string>

namespace tomelin::store {

std::filesystem::path appDataFolder() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  std::filesystem::path base;
  if (!env("APPDATA").empty()) base = env("APPDATA");
  else if (!env("XDG_DATA_HOME").empty()) base = env("XDG_DATA_HOME");
  else base = std::filesystem::path(env("HOME")) / ".local" / "share";
  return base / "app.leafnest.desktop";
}

}  // namespace tomelin::store
