// Updates of an official copy: the release manifest at the configured address, the newer release it
// offers for this platform, and installing it: download with progress, the minisign signature checked
// with the program's public key, the archive unpacked into a temporary folder beside the installed copy
// and swapped in with one rename. On any failure the installed copy is left as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/net/http_client.h"

namespace tomelin::update {

// A failure told to the reader inside "The update could not be installed (<text>). …".
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdateConfig {
  std::string manifestUrl;
  std::string publicKey;  // base64 of the two-line minisign public key file
  std::string currentVersion;
  std::filesystem::path installFolder;  // the folder holding the installed program
  std::string platform;                 // the manifest's platform key, "linux-x86_64"
};

// The program's own settings: the version it was built as, the public key built into it, the manifest
// address (TOMELIN_UPDATE_URL when set, for a local update server), and the per-user install folder
// ($LOCALAPPDATA, else ~/.local/share, then Programs/Tomelin; empty without either).
UpdateConfig builtInUpdateConfig();
std::filesystem::path installFolder();

// "linux-x86_64", "linux-aarch64", …
std::string thisPlatform();

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // the text of the archive's .sig file
  nlohmann::json manifest;
};

// The manifest's release for `platform`; throws UpdateError when the manifest is not one.
Release parseManifest(const std::string& text, const std::string& platform);

class Updater {
 public:
  Updater(net::HttpClient& http, UpdateConfig config);

  // The release to offer, or nothing when the manifest's version is not newer than ours.
  std::optional<Release> check(int64_t timeoutMs = 30000);

  // Downloads, checks and installs the release. `progress` gets the bytes received and the total (0
  // when the server does not say).
  using Progress = std::function<void(int64_t received, int64_t total)>;
  void install(const Release& release, const Progress& progress = {});

  const UpdateConfig& config() const { return config_; }

 private:
  net::HttpClient& http_;
  UpdateConfig config_;
};

// Unpacks a release archive (zip) into `folder`, which must exist and be empty; throws UpdateError for
// an archive that is damaged, too large, or holds a path leaving the folder or a link.
void unpackRelease(const std::string& archive, const std::filesystem::path& folder);

}  // namespace tomelin::update
