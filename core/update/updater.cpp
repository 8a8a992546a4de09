/*
 * Finds, downloads and installs newer releases. A check fetches the manifest, has it validated and
 * reduced to one platform's release, and offers that release if its version is higher than the
 * configured one. Installing holds the whole archive in memory, verifies its signature before
 * anything is written, unpacks it into a temporary folder beside the installed copy and then
 * exchanges the two folders by renaming. Failures detected on the way are thrown as UpdateError,
 * whose text is the reason to show.
 */
#include "core/update/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

#include "core/store/app_folder.h"
#include "core/update/minisign.h"
#include "core/update/version.h"

#ifndef TOMELIN_VERSION
#error "TOMELIN_VERSION is set by the build"
#endif
#ifndef TOMELIN_UPDATE_URL
#error "TOMELIN_UPDATE_URL is set by the build"
#endif
#ifndef TOMELIN_UPDATE_PUBLIC_KEY
#error "TOMELIN_UPDATE_PUBLIC_KEY is set by the build"
#endif

namespace tomelin::update {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Limits on one update: 512 MiB for the archive, 2 GiB for the declared sizes of its files
// together, 20000 entries, and 30 minutes for the download.
constexpr int64_t kLargestDownload = 512LL * 1024 * 1024;
constexpr uint64_t kLargestUnpacked = 2ULL * 1024 * 1024 * 1024;
constexpr zip_int64_t kMostEntries = 20000;
constexpr int64_t kDownloadTimeoutMs = 30LL * 60 * 1000;

// Unlike the decoder in minisign.cpp this one skips spaces and line breaks, so a manifest may
// carry wrapped base64. Any other stray character leaves end short of the text and gives nothing.
std::optional<std::string> fromBase64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        " \r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// Refuses absolute names, backslashes, NULs and any part that is exactly "..": "ui/../../x" is
// refused, "ui/..x" is accepted. A name such as "ui/" ends with an empty part, which is allowed
// because it marks a folder.
bool safeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// Discarding closes the archive without trying to write anything back.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Swaps the unpacked folder into place. The exchange is one rename; where the file system cannot
// exchange, the old copy is moved aside first and put back if the new one cannot take its place.
void swapIn(const fs::path& unpacked, const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target, ec)) {
    // A rename works only within one file system, which is why install() unpacks beside the
    // target.
    if (::rename(unpacked.c_str(), target.c_str()) != 0)
      throw UpdateError(std::string("could not install the new version (") + std::strerror(errno) + ")");
    return;
  }
  // Both names change hands in one step, so there is no moment without an installed copy.
  // Afterwards the unpacked path names the old one.
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(unpacked, ec);  // now the old copy
    return;
  }
  // These two errors mean that the exchange is not supported here; others are real failures and
  // end the install with the old copy still in place.
  if (errno != EINVAL && errno != ENOSYS)
    throw UpdateError(std::string("could not install the new version (") + std::strerror(errno) + ")");
  fs::path aside = unpacked;
  aside += "-old";
  if (::rename(target.c_str(), aside.c_str()) != 0)
    throw UpdateError(std::string("could not install the new version (") + std::strerror(errno) + ")");
  if (::rename(unpacked.c_str(), target.c_str()) != 0) {
    // Kept because the rename that puts the old copy back can overwrite errno.
    int error = errno;
    ::rename(aside.c_str(), target.c_str());
    throw UpdateError(std::string("could not install the new version (") + std::strerror(error) + ")");
  }
  // The new copy is already in place, so a failure to delete the old one is ignored.
  fs::remove_all(aside, ec);
}

}  // namespace

fs::path installFolder() { return store::installedProgramPath().parent_path(); }

// Maps the machine name to the manifest's spelling: "arm64" becomes "linux-aarch64", "armv7l"
// becomes "linux-armv7". Names without a rule pass through unchanged, and x86_64 is assumed if
// uname fails.
std::string thisPlatform() {
  utsname names{};
  std::string arch = uname(&names) == 0 ? names.machine : "x86_64";
  if (arch == "arm64") arch = "aarch64";
  if (arch == "i386" || arch == "i586" || arch == "i686") arch = "i686";
  if (arch.rfind("armv7", 0) == 0) arch = "armv7";
  return "linux-" + arch;
}

UpdateConfig builtInUpdateConfig() {
  UpdateConfig config;
  // The quoted name is an environment variable read at run time; the bare one below is the build's
  // macro. An empty variable counts as unset.
  const char* url = std::getenv("TOMELIN_UPDATE_URL");
  config.manifestUrl = url && *url ? url : TOMELIN_UPDATE_URL;
  config.publicKey = TOMELIN_UPDATE_PUBLIC_KEY;
  config.currentVersion = TOMELIN_VERSION;
  config.installFolder = installFolder();
  config.platform = thisPlatform();
  return config;
}

// Checks the shape of the whole manifest before looking for the platform, so one incomplete entry
// for another platform refuses it all. A missing platform has its own message.
Release parseManifest(const std::string& text, const std::string& platform) {
  const UpdateError notARelease("the update server's answer is not a release");
  // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
  // object and is refused just below.
  Json manifest = Json::parse(text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string() ||
      !parseVersion(manifest["version"].get<std::string>()) || !manifest.contains("platforms") ||
      !manifest["platforms"].is_object())
    throw notARelease;
  static const std::regex rfc3339(R"(\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  if (manifest.contains("pub_date") && !manifest["pub_date"].is_null() &&
      (!manifest["pub_date"].is_string() || !std::regex_match(manifest["pub_date"].get<std::string>(), rfc3339)))
    throw notARelease;
  if (manifest.contains("notes") && !manifest["notes"].is_null() && !manifest["notes"].is_string()) throw notARelease;
  for (const auto& [key, entry] : manifest["platforms"].items()) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || entry["url"].get<std::string>().empty() ||
        !entry.contains("signature") || !entry["signature"].is_string() || entry["signature"].get<std::string>().empty())
      throw notARelease;
  }
  if (!manifest["platforms"].contains(platform)) throw UpdateError("there is no release for this computer");
  const Json& entry = manifest["platforms"][platform];
  auto signature = fromBase64(entry["signature"].get<std::string>());
  if (!signature) throw notARelease;
  Release release;
  release.version = manifest["version"].get<std::string>();
  // "v1.2.0" is offered as "1.2.0"; the manifest kept in the release still has the published
  // spelling.
  if (release.version[0] == 'v' || release.version[0] == 'V') release.version.erase(0, 1);
  // A null counts as absent. It is tested first because asking for a string where the value is
  // null would throw a JSON type error.
  release.notes = manifest.value("notes", Json("")).is_string() ? manifest.value("notes", "") : "";
  release.date = manifest.value("pub_date", Json("")).is_string() ? manifest.value("pub_date", "") : "";
  release.url = entry["url"].get<std::string>();
  release.signature = *signature;
  // Must stay after the last use of entry, which refers into the manifest.
  release.manifest = std::move(manifest);
  return release;
}

// The client is held by reference and must outlive the updater.
Updater::Updater(net::HttpClient& http, UpdateConfig config) : http_(http), config_(std::move(config)) {}

std::optional<Release> Updater::check(int64_t timeoutMs) {
  if (config_.manifestUrl.empty()) throw UpdateError("no update server is set");
  net::HttpRequest request;
  request.url = config_.manifestUrl;
  request.timeoutMs = timeoutMs;
  request.maxBodyBytes = 1024 * 1024;
  request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
  auto response = http_.send(request);
  if (!response.error.empty()) throw UpdateError("could not reach the update server (" + response.error + ")");
  if (response.status == 204 || response.status == 404) return std::nullopt;  // nothing published
  if (!response.ok()) throw UpdateError("the update server answered " + std::to_string(response.status));
  Release release = parseManifest(response.body, config_.platform);
  // parseManifest has already refused a version that does not parse, so only our own is tested
  // below.
  auto offered = parseVersion(release.version);
  auto current = parseVersion(config_.currentVersion);
  if (!current) throw UpdateError("this copy's version is not known");
  // Equal versions give nothing too: with 1.0.0 running, 1.0.1 is offered, 1.0.0 and 0.9.9 are
  // not.
  if (compareVersions(*offered, *current) <= 0) return std::nullopt;
  return release;
}

// Writes entries in archive order and stops at the first bad one, leaving earlier files behind;
// the caller removes the folder.
void unpackRelease(const std::string& archive, const fs::path& folder) {
  const UpdateError damaged("the download is damaged");
  zip_error_t error;
  zip_error_init(&error);
  // The source points into the archive string without copying it, so the string must outlive the
  // zip.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) throw damaged;
  // No strict consistency check: archives written as a stream (as the release script's zip writer does)
  // fail it; the signature covers the whole file and each entry's checksum is still checked as it is read.
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // A successful open takes over the source; after a failed one it is still ours to free.
    zip_source_free(source);
    throw damaged;
  }
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || count > kMostEntries) throw damaged;
  uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
      throw damaged;
    std::string name = stat.name;
    if (!safeEntryName(name)) throw UpdateError("the download holds a file outside the program's folder");
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip.get(), static_cast<zip_uint64_t>(i), 0, &system, &attributes);
    // The Unix mode is in the upper 16 bits. Archives from other systems give 0, so their files
    // are written without the executable bit.
    mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    // A link could lead out of the folder whatever its own name says.
    if (S_ISLNK(mode)) throw UpdateError("the download holds a link");
    fs::path target = folder / name;
    if (name.back() == '/') {
      fs::create_directories(target);
      continue;
    }
    // Declared sizes are summed before the entry is opened, so passing the limit stops the
    // unpacking before any of its data is written.
    total += stat.size;
    if (total > kLargestUnpacked) throw UpdateError("the download is too large");
    fs::create_directories(target.parent_path());
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
    if (!in) throw damaged;
    // Only the question whether anyone may execute the file is kept: 0100750 becomes 0755, 0100600
    // becomes 0644, both still subject to the umask.
    const mode_t permissions = (mode & 0111) ? 0755 : 0644;
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, permissions);
    if (out < 0) throw UpdateError(std::string("could not write the new version (") + std::strerror(errno) + ")");
    uint64_t written = 0;
    while (true) {
      zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        ::close(out);
        throw damaged;
      }
      if (n == 0) break;
      written += static_cast<uint64_t>(n);
      // Checked before writing: an entry declared as 10 bytes that yields 12 is damaged. A partial
      // write counts as a failure.
      if (written > stat.size || ::write(out, buffer.data(), static_cast<size_t>(n)) != n) {
        ::close(out);
        throw written > stat.size ? damaged : UpdateError("could not write the new version");
      }
    }
    // The contents are flushed to disk before install() renames the folder into place.
    if (::fsync(out) != 0 || ::close(out) != 0) throw UpdateError("could not write the new version");
    // Too few bytes is damage as well.
    if (written != stat.size) throw damaged;
  }
}

void Updater::install(const Release& release, const Progress& progress) {
  if (config_.installFolder.empty()) throw UpdateError("no install folder");
  net::HttpRequest request;
  request.url = release.url;
  request.timeoutMs = kDownloadTimeoutMs;
  request.maxBodyBytes = kLargestDownload;
  if (progress) request.onProgress = progress;
  auto response = http_.send(request);
  if (!response.error.empty()) throw UpdateError("the download failed (" + response.error + ")");
  if (!response.ok()) throw UpdateError("the download failed (" + std::to_string(response.status) + ")");
  // Nothing has touched the disk yet. The signature's reason is passed on as an UpdateError, the
  // one type that callers need to expect from this step.
  try {
    verifyMinisign(response.body, release.signature, config_.publicKey);
  } catch (const SignatureError& e) {
    throw UpdateError(e.what());
  }

  const fs::path parent = config_.installFolder.parent_path();
  std::error_code ec;
  // An error here is not examined, because mkdtemp then fails and reports it.
  fs::create_directories(parent, ec);
  std::string pattern = (parent / ".Tomelin-update-XXXXXX").string();
  // Replaces the X's in the string itself, which afterwards holds the folder's real name. The
  // folder starts as private to the user and is opened to 0755 before the swap.
  if (!::mkdtemp(pattern.data())) throw UpdateError(std::string("could not write the new version (") + std::strerror(errno) + ")");
  const fs::path unpacked = pattern;
  try {
    unpackRelease(response.body, unpacked);
    // The program must lie at the top of the archive and be executable: "Tomelin/tomelin" would
    // not be found.
    if (!fs::is_regular_file(unpacked / "tomelin", ec) || ::access((unpacked / "tomelin").c_str(), X_OK) != 0)
      throw UpdateError("the download holds no program");
    ::chmod(unpacked.c_str(), 0755);
    swapIn(unpacked, config_.installFolder);
  } catch (...) {
    // The error code overload keeps a failed clean-up from replacing the exception that is
    // rethrown.
    fs::remove_all(unpacked, ec);
    throw;
  }
}

}  // namespace tomelin::update
