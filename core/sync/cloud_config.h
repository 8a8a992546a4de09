// Where the cloud backend is: its address and publishable key, build settings read from the environment
// (TOMELIN_CLOUD_URL, TOMELIN_CLOUD_KEY) or from `.env.local` at the project root. Without a key the program
// runs local-only and every account operation answers kNotSetUp.
#pragma once

#include <filesystem>
#include <string>

namespace tomelin::sync {

inline constexpr const char* kNotSetUp = "Cloud sync is not set up on this copy of the app.";

struct CloudConfig {
  std::string url;  // without a trailing "/"
  std::string key;
  bool configured() const { return !key.empty() && !url.empty(); }
};

// The environment wins over the file; `envFile` defaults to the project root's `.env.local`.
CloudConfig loadCloudConfig(const std::filesystem::path& envFile = {});

}  // namespace tomelin::sync
