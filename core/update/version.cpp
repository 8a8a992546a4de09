/*
 * Parses version text into a Version and orders two of them. parseVersion peels the text from the
 * outside in: a leading v, then the build part, then the pre-release, so that just the core
 * numbers remain to be checked. compareVersions leans on what parsing guarantees, above all that
 * numeric pre-release identifiers carry no leading zero.
 */
#include "core/update/version.h"

#include <algorithm>
#include <cctype>

namespace tomelin::update {
namespace {

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool identifierChars(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Keeps empty parts, so "1..2" gives three parts with an empty middle one, which the callers'
// checks reject.
std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(by, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A numeric part: digits without a leading zero, small enough to hold.
std::optional<unsigned long long> number(const std::string& s) {
  // Eighteen digits fit in 64 bits, so stoull cannot throw here.
  if (!allDigits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  return std::stoull(s);
}

}  // namespace

std::optional<Version> parseVersion(const std::string& text) {
  std::string s = text;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  // The build part goes first because it may itself hold a "-", as in "1.2.0+a-b", which would
  // otherwise be taken for a pre-release. Its identifiers are checked and then discarded.
  if (auto plus = s.find('+'); plus != std::string::npos) {
    for (const auto& id : split(s.substr(plus + 1), '.'))
      if (!identifierChars(id)) return std::nullopt;
    s.erase(plus);
  }
  Version v;
  if (auto dash = s.find('-'); dash != std::string::npos) {
    v.preRelease = split(s.substr(dash + 1), '.');
    for (const auto& id : v.preRelease)
      if (!identifierChars(id) || (allDigits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
    s.erase(dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compareVersions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release orders before its release.
  if (a.preRelease.empty() || b.preRelease.empty()) {
    if (a.preRelease.empty() == b.preRelease.empty()) return 0;
    return a.preRelease.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < std::min(a.preRelease.size(), b.preRelease.size()); ++i) {
    const auto &x = a.preRelease[i], &y = b.preRelease[i];
    bool xNum = allDigits(x), yNum = allDigits(y);
    if (xNum && yNum) {
      // Without leading zeros the longer number is the larger, so 9 orders before 10, and equal
      // lengths compare as text. Nothing is converted, so long identifiers cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xNum != yNum) {
      return xNum ? -1 : 1;  // numeric identifiers order before alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the shorter list orders first: alpha before alpha.1.
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

}  // namespace tomelin::update
