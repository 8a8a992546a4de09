/*
 * Builds per-user paths from environment variables alone; nothing is created on disk or checked
 * for existence.
 */
#include "core/store/app_folder.h"

#include <cstdlib>
#include <string>

namespace tomelin::store {

std::filesystem::path appDataFolder() {
  // Unset and empty variables both read as "", so an empty APPDATA falls through to the next
  // choice.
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

// XDG_DATA_HOME plays no part here, unlike in appDataFolder.
std::filesystem::path installedProgramPath() {
  const char* local = std::getenv("LOCALAPPDATA");
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (local && *local) base = local;
  else if (home && *home) base = std::filesystem::path(home) / ".local" / "share";
  else return {};
  return base / "Programs" / "Tomelin" / "tomelin";
}

}  // namespace tomelin::store
