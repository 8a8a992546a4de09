// Release versions: MAJOR.MINOR.PATCH with an optional pre-release and build part ("1.2.0-beta.1+42"), a
// leading "v" allowed, ordered the way semantic versioning orders them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tomelin::update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> preRelease;  // dot-separated identifiers; empty for a release
};

// Nothing when the text is not a version.
std::optional<Version> parseVersion(const std::string& text);

// Negative, zero or positive as a orders before, with or after b (build parts do not count).
int compareVersions(const Version& a, const Version& b);

}  // namespace tomelin::update
