/*
 * Looks up the cloud address and key separately, so one may come from the environment and the
 * other from the file. Values are trimmed, and the address then loses its trailing slashes.
 */
#include "core/sync/cloud_config.h"

#include <cstdlib>
#include <fstream>

namespace tomelin::sync {

namespace {

std::string trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
}

// KEY=value lines; quotes around the value are dropped, '#' starts a comment line.
std::string fromFile(const std::filesystem::path& file, const char* name, const char* alias) {
  std::ifstream in(file);
  std::string line, found;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // The length test stops a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The search goes on after a match, so the last line wins, whether it uses the name or the
    // alias.
    if (key == name || key == alias) found = value;
  }
  return found;
}

}  // namespace

CloudConfig loadCloudConfig(const std::filesystem::path& envFile) {
  std::filesystem::path file = envFile.empty() ? std::filesystem::path(TOMELIN_PROJECT_ROOT) / ".env.local" : envFile;
  auto read = [&](const char* name, const char* alias) {
    const char* value = std::getenv(name);
    // A variable that is set but empty still wins over the file. The alias is tried in the file
    // only.
    if (value) return trim(value);
    return fromFile(file, name, alias);
  };
  CloudConfig config{read("TOMELIN_CLOUD_URL", "VITE_SUPABASE_URL"), read("TOMELIN_CLOUD_KEY", "VITE_SUPABASE_ANON_KEY")};
  while (!config.url.empty() && config.url.back() == '/') config.url.pop_back();
  return config;
}

}  // namespace tomelin::sync
