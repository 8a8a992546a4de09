// Updates end to end against a local update server: versions, signatures made here with keys of our own
// in minisign's format, and installs that either swap the new copy in or leave the old one untouched.
#include "core/update/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/store/clock.h"
#include "core/testing/server_thread.h"
#include "core/testing/temp_folder.h"
#include "core/update/minisign.h"
#include "core/update/testing/release_fixture.h"
#include "core/update/version.h"

namespace tomelin::update {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::base64;
using testing::Entry;
using testing::SigningKey;
using testing::zipOf;

// A missing file reads as empty text, so a comparison with expected content fails instead of
// throwing.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The update server: the manifest and the archive, with what each answers set by the test.
class UpdateServer {
 public:
  UpdateServer() {
    // Handlers read the members at the time of each request, so a later publish() changes the next
    // answer.
    server_.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest.dump(), "application/json");
    });
    server_.Get("/tomelin.zip", [this](const httplib::Request&, httplib::Response& res) {
      if (cutAfter) {
        // Announces the whole length, then stops sending.
        res.set_content_provider(archive.size(), "application/zip",
                                 [this](size_t offset, size_t, httplib::DataSink& sink) {
                                   // With a 400-byte archive and cutAfter 200 the response
                                   // announces 400 bytes, sends 200, and the next call returns
                                   // false, which breaks off the transfer.
                                   if (offset >= cutAfter) return false;
                                   sink.write(archive.data() + offset, cutAfter - offset);
                                   return true;
                                 });
        return;
      }
      res.set_content(archive, "application/zip");
    });
    // Started after the routes are registered, so no request arrives before they exist.
    serving_ = std::make_unique<tomelin::testing::ServerThread>(server_);
  }
  ~UpdateServer() { serving_->stop(); }
  std::string url(const std::string& path) const { return serving_->url() + path; }

  // The signature text is wrapped in base64 once more, the form parseManifest expects. The address
  // in the manifest is this server's own, so it must already be running.
  void publish(const std::string& version, const std::string& zip, const std::string& signature) {
    archive = zip;
    manifest = {{"version", version},
                {"notes", "Faster pages."},
                {"pub_date", "2026-12-01T12:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", url("/tomelin.zip")}, {"signature", base64(signature)}}}}}};
  }

  Json manifest;
  std::string archive;
  // 0 sends the whole archive.
  size_t cutAfter = 0;

 private:
  httplib::Server server_;
  std::unique_ptr<tomelin::testing::ServerThread> serving_;
};

// An old copy under Programs, which holds nothing else, so the tests can count its entries to find
// leftovers. local is declared first because folder is built from its path.
struct Installed {
  tomelin::testing::TempFolder local;
  fs::path folder = local.path() / "Programs" / "Tomelin";
  Installed() {
    fs::create_directories(folder / "ui");
    std::ofstream(folder / "tomelin") << "old program";
    std::ofstream(folder / "ui" / "index.html") << "old page";
  }
  std::string program() const { return readFile(folder / "tomelin"); }
};

// Version and platform are fixed, so the results do not depend on the build or on the computer
// running the tests.
UpdateConfig configFor(const UpdateServer& server, const SigningKey& key, const Installed& installed) {
  return {server.url("/updates/latest.json"), key.publicKey(), "1.0.0", installed.folder, "linux-x86_64"};
}

// The program carries the executable bit that install() demands; index.html takes the default mode
// of a plain file.
std::vector<Entry> newRelease() {
  return {{"tomelin", "new program", 0100755}, {"ui/", "", 040755}, {"ui/index.html", "new page"}};
}

TEST(UpdateVersions, OrderedAsReleasesAre) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Number parts compare as numbers (10 over 9, beta.11 over beta.2), a pre-release comes before
  // its release, a number ranks below a word, a longer pre-release wins when the rest is equal,
  // and build text does not count.
  for (const auto& c : std::vector<Case>{{"1.0.0", "1.0.1", -1},
                                         {"v1.2.0", "1.2.0", 0},
                                         {"1.10.0", "1.9.9", 1},
                                         {"2.0.0-beta.2", "2.0.0", -1},
                                         {"2.0.0-beta.2", "2.0.0-beta.11", -1},
                                         {"2.0.0-alpha", "2.0.0-1", 1},
                                         {"2.0.0-rc.1", "2.0.0-rc.1.1", -1},
                                         {"1.0.0+build.7", "1.0.0", 0}}) {
    auto a = parseVersion(c.a), b = parseVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int order = compareVersions(*a, *b);
    // Only the sign matters: a result of 5 becomes 1 - 0 = 1, and -3 becomes 0 - 1 = -1.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
  }
  // Too few or too many parts, a leading zero, a letter in place of a number, and empty
  // pre-release or build parts.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-be..ta", "1.0.0+"})
    EXPECT_FALSE(parseVersion(bad)) << bad;
}

TEST(UpdateSignatures, OnlyTheSignedFileWithTheRightKeyAndCommentPasses) {
  SigningKey key, other;
  const std::string file = "the release archive";
  const std::string signature = key.sign(file);
  // The answer is the comment without its "trusted comment: " prefix.
  EXPECT_EQ(verifyMinisign(file, signature, key.publicKey()), "timestamp:1765800000\tfile:tomelin.zip");

  // Gives the reason for a refusal, or "passed" when nothing was thrown, so a check that wrongly
  // succeeds shows up as a readable mismatch.
  auto failure = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const SignatureError& e) {
      return std::string(e.what());
    }
    return std::string("passed");
  };
  EXPECT_EQ(failure([&] { verifyMinisign("the release archivE", signature, key.publicKey()); }),
            "the signature does not match the download");
  // This signature is valid for its own key; the differing key id is what stops it.
  EXPECT_EQ(failure([&] { verifyMinisign(file, other.sign(file), key.publicKey()); }),
            "the update was signed with another key");
  std::string changedComment = signature;
  // Turns timestamp:1765800000 into timestamp:2765800000. The file signature still holds, so only
  // the global signature can catch the change.
  changedComment.replace(changedComment.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(failure([&] { verifyMinisign(file, changedComment, key.publicKey()); }),
            "the signature's trusted comment was changed");
  // Fails on the line count, since four lines are needed.
  EXPECT_EQ(failure([&] { verifyMinisign(file, "not a signature", key.publicKey()); }), "the signature is not valid");
  EXPECT_EQ(failure([&] { verifyMinisign(file, signature, "bm90IGEga2V5"); }), "the public key is not valid");
}

// What the release script makes with the real tools (cmake's zip writer, minisign) is what the updater
// reads: the signature holds for the tool's key and the program keeps its executable mode.
TEST(UpdateSignatures, ArchivesAndSignaturesOfTheReleaseToolsAreRead) {
  // The rest needs the real tool, so computers without it skip the test instead of failing it.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  tomelin::testing::TempFolder work;
  const fs::path stage = work.path() / "stage";
  fs::create_directories(stage / "ui");
  std::ofstream(stage / "tomelin") << "#!/bin/sh\n";
  // Mode 0750: the archive has to carry the executable bit for the last check to hold.
  fs::permissions(stage / "tomelin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::ofstream(stage / "ui" / "index.html") << "page";
  const std::string w = work.path().string();
  // The three steps are joined with &&, so one failing gives a non-zero result. The key is made
  // without a password, as nobody is there to type one.
  const std::string commands = "cd '" + stage.string() + "' && cmake -E tar cf '" + w + "/r.zip' --format=zip tomelin ui && " +
                               "minisign -G -W -p '" + w + "/k.pub' -s '" + w + "/k.sec' >/dev/null && " +
                               "minisign -S -s '" + w + "/k.sec' -m '" + w + "/r.zip' -t 'tomelin 9.9.9' >/dev/null";
  ASSERT_EQ(std::system(commands.c_str()), 0);
  const std::string archive = readFile(work.path() / "r.zip");
  // The key file is encoded whole, both lines, because that is the form verifyMinisign takes.
  EXPECT_EQ(verifyMinisign(archive, readFile(work.path() / "r.zip.minisig"), base64(readFile(work.path() / "k.pub"))),
            "tomelin 9.9.9");
  // A freshly made key has another id, so the same archive and signature are refused.
  EXPECT_THROW(verifyMinisign(archive, readFile(work.path() / "r.zip.minisig"), SigningKey().publicKey()), SignatureError);

  const fs::path unpacked = work.path() / "unpacked";
  // unpackRelease expects the folder to exist already.
  fs::create_directories(unpacked);
  unpackRelease(archive, unpacked);
  EXPECT_EQ(readFile(unpacked / "ui" / "index.html"), "page");
  EXPECT_EQ(::access((unpacked / "tomelin").c_str(), X_OK), 0);
}

TEST(Updates, ANewerSignedReleaseIsSwappedInWithProgress) {
  SigningKey key;
  UpdateServer server;
  Installed installed;
  const std::string zip = zipOf(newRelease());
  server.publish("1.2.0", zip, key.sign(zip));
  store::SystemClock clock;
  net::CurlHttpClient http(clock);
  Updater updater(http, configFor(server, key, installed));

  auto release = updater.check();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "1.2.0");
  EXPECT_EQ(release->notes, "Faster pages.");
  EXPECT_EQ(release->date, "2026-12-01T12:00:00Z");

  int64_t lastReceived = 0, lastTotal = 0;
  // Received bytes may repeat but not go backwards, and the last report must show the full archive
  // size for both numbers.
  updater.install(*release, [&](int64_t received, int64_t total) {
    EXPECT_GE(received, lastReceived);
    lastReceived = received;
    lastTotal = total;
  });
  EXPECT_EQ(lastReceived, static_cast<int64_t>(zip.size()));
  EXPECT_EQ(lastTotal, static_cast<int64_t>(zip.size()));
  EXPECT_EQ(installed.program(), "new program");
  EXPECT_EQ(readFile(installed.folder / "ui" / "index.html"), "new page");
  struct stat info{};
  ASSERT_EQ(stat((installed.folder / "tomelin").c_str(), &info), 0);
  // Shows that the mode survived the way through the zip and the unpacking.
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // Nothing of the swap is left beside the installed copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(installed.folder.parent_path()), fs::directory_iterator()), 1);

  // The same version again, or an older one, is not offered.
  server.publish("1.0.0", zip, key.sign(zip));
  // The comparison is with the configured 1.0.0, not with the files just installed, so 1.0.0
  // counts as the same version and 0.9.9 as older.
  EXPECT_FALSE(updater.check());
  server.publish("0.9.9", zip, key.sign(zip));
  EXPECT_FALSE(updater.check());
}

// Each case breaks one step of the install. Those meant to fail while unpacking are signed
// correctly, as they would otherwise stop at the signature and not reach the check under test.
TEST(Updates, RefusedDownloadsLeaveTheInstalledCopyUntouched) {
  SigningKey key, other;
  store::SystemClock clock;
  net::CurlHttpClient http(clock);
  const std::string zip = zipOf(newRelease());
  struct Case {
    const char* name;
    std::function<void(UpdateServer&)> publish;
    std::string error;
  };
  std::vector<Case> cases{
      {"tampered", [&](UpdateServer& s) { s.publish("1.2.0", zip, key.sign(zip + "x")); },
       "the signature does not match the download"},
      {"another key", [&](UpdateServer& s) { s.publish("1.2.0", zip, other.sign(zip)); },
       "the update was signed with another key"},
      {"truncated", [&](UpdateServer& s) {
         s.publish("1.2.0", zip, key.sign(zip));
         // The signature is right, so the broken transfer alone must cause the failure.
         s.cutAfter = zip.size() / 2;
       }, "the download failed"},
      {"escaping path", [&](UpdateServer& s) {
         // The program entry comes first and is already written when the second name is refused,
         // so this also exercises the clean-up. The update is unpacked inside Programs, so
         // "../escaped" would land there, where the loop below looks for it.
         std::string evil = zipOf({{"tomelin", "x", 0100755}, {"../escaped", "x"}});
         s.publish("1.2.0", evil, key.sign(evil));
       }, "the download holds a file outside the program's folder"},
      {"a link", [&](UpdateServer& s) {
         // Mode 0120777 marks a symbolic link whose content is its target.
         std::string link = zipOf({{"tomelin", "/bin/sh", 0120777}});
         s.publish("1.2.0", link, key.sign(link));
       }, "the download holds a link"},
      {"no program", [&](UpdateServer& s) {
         // Unpacks without trouble and is refused afterwards, for want of a file called tomelin.
         std::string empty = zipOf({{"README", "hello"}});
         s.publish("1.2.0", empty, key.sign(empty));
       }, "the download holds no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server and a fresh old copy for each case, so cutAfter or a damaged folder cannot
    // carry over to the next.
    UpdateServer server;
    Installed installed;
    c.publish(server);
    Updater updater(http, configFor(server, key, installed));
    // The offer itself must succeed: the manifest is in order and the refusal belongs to
    // install().
    auto release = updater.check();
    ASSERT_TRUE(release);
    try {
      updater.install(*release);
      ADD_FAILURE() << "installed";
    } catch (const UpdateError& e) {
      // Compared as a prefix because a failed download adds its own reason in brackets.
      EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
    }
    EXPECT_EQ(installed.program(), "old program");
    EXPECT_EQ(readFile(installed.folder / "ui" / "index.html"), "old page");
    EXPECT_FALSE(fs::exists(installed.local.path() / "Programs" / "escaped"));
    // One entry means that the temporary folder is gone as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.folder.parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(Updates, ManifestsThatAreNotReleasesAreRefused) {
  // parseManifest decodes the signature but does not verify it, so a made-up one is enough here.
  const std::string sig = base64("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n");
  Json good = {{"version", "1.2.0"},
               {"pub_date", "2026-12-01T12:00:00Z"},
               {"platforms", {{"linux-x86_64", {{"url", "https://example.org/t.zip"}, {"signature", sig}}}}}};
  EXPECT_EQ(parseManifest(good.dump(), "linux-x86_64").version, "1.2.0");
  // Gives the refusal's text, or "accepted" when the manifest passed.
  auto refusal = [](const Json& manifest, const std::string& platform = "linux-x86_64") {
    try {
      parseManifest(manifest.dump(), platform);
    } catch (const UpdateError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  const std::string notARelease = "the update server's answer is not a release";
  Json noVersion = good, badVersion = good, badDate = good, incomplete = good;
  noVersion.erase("version");
  badVersion["version"] = "soon";
  badDate["pub_date"] = "yesterday";
  // An entry for another platform without a signature spoils the whole manifest, although
  // linux-x86_64 is complete.
  incomplete["platforms"]["darwin-aarch64"] = {{"url", "https://example.org/m.zip"}};
  EXPECT_EQ(refusal(noVersion), notARelease);
  EXPECT_EQ(refusal(badVersion), notARelease);
  EXPECT_EQ(refusal(badDate), notARelease);
  EXPECT_EQ(refusal(incomplete), notARelease);
  // Well formed, but without the platform asked for, which is a different message.
  EXPECT_EQ(refusal(good, "linux-aarch64"), "there is no release for this computer");
  EXPECT_EQ(refusal(Json::array()), notARelease);
}

TEST(Updates, AnUnreachableServerIsAFailureToCheck) {
  Installed installed;
  store::SystemClock clock;
  net::CurlHttpClient http(clock);
  // Nothing is expected to listen on port 1 of this computer, so the connection fails without
  // outside network access.
  Updater updater(http, {"http://127.0.0.1:1/updates/latest.json", SigningKey().publicKey(), "1.0.0", installed.folder, "linux-x86_64"});
  try {
    updater.check();
    ADD_FAILURE() << "checked";
  } catch (const UpdateError& e) {
    // Only the start is compared, since the client's own reason follows in brackets.
    EXPECT_EQ(std::string(e.what()).rfind("could not reach the update server", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace tomelin::update
