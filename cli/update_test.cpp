// `tomelin-cli update` against a local update server: the program's own key decides, so a release signed
// by any other key is refused and the installed copy stays as it was.
#include "cli/update.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/testing/server_thread.h"
#include "core/testing/temp_folder.h"
#include "core/update/testing/release_fixture.h"

namespace tomelin::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What one runUpdate call returned and wrote to its two streams.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Serves a manifest and an archive from a local server and points the update address and the
// install folder at test locations through environment variables. A test calls publish first, then
// run, and compares the installed program file with the "old program" text that SetUp wrote.
class UpdateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers read manifest_ and archive_ when a request comes in, so publish can fill them
    // after the server has started.
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_.dump(), "application/json");
    });
    server_.Get("/tomelin.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/zip");
    });
    // Must come before the first call of url(), which asks serving_ for the address.
    serving_ = std::make_unique<testing::ServerThread>(server_);
    setenv("TOMELIN_UPDATE_URL", url("/latest.json").c_str(), 1);
    setenv("LOCALAPPDATA", local_.path().c_str(), 1);
    fs::create_directories(program().parent_path());
    std::ofstream(program()) << "old program";
  }
  // Environment variables belong to the whole process, so they are cleared for the tests that
  // follow.
  void TearDown() override {
    unsetenv("TOMELIN_UPDATE_URL");
    unsetenv("LOCALAPPDATA");
    serving_->stop();
  }
  std::string url(const std::string& path) const { return serving_->url() + path; }
  fs::path program() const { return local_.path() / "Programs" / "Tomelin" / "tomelin"; }
  // A missing file reads as "", which also differs from "old program".
  std::string installedProgram() const {
    std::ifstream in(program());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A release of `version` signed with a key of the test's own, which the program does not trust.
  void publish(const std::string& version) {
    update::testing::SigningKey key;
    // 0100755 is the Unix mode of a regular file that everyone may run and its owner may write.
    archive_ = update::testing::zipOf({{"tomelin", "new program", 0100755}});
    // Both processor types point to the same archive, so the test finds an entry on either
    // machine.
    manifest_ = {{"version", version},
                 {"notes", "Faster pages."},
                 {"pub_date", "2026-12-01T12:00:00Z"},
                 {"platforms",
                  {{"linux-x86_64", {{"url", url("/tomelin.zip")}, {"signature", update::testing::base64(key.sign(archive_))}}},
                   {"linux-aarch64", {{"url", url("/tomelin.zip")}, {"signature", update::testing::base64(key.sign(archive_))}}}}}};
  }

  // args is a copy whose strings outlive the call; argv only points into them.
  Outcome run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out, err;
    int code = runUpdate(data_.path(), static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
  }

 private:
  tomelin::testing::TempFolder data_, local_;
  // Declared before serving_, which uses it, and so destroyed after it.
  httplib::Server server_;
  std::unique_ptr<testing::ServerThread> serving_;
  Json manifest_;
  std::string archive_;
};

TEST_F(UpdateCommand, OffersANewerReleaseButRefusesOneNotSignedWithTheProgramsKey) {
  publish("9.0.0");
  Outcome check = run({"check"});
  ASSERT_EQ(check.code, 0) << check.err;
  Json offer = Json::parse(check.out);
  EXPECT_EQ(offer["available"], true);
  EXPECT_EQ(offer["version"], "9.0.0");
  EXPECT_EQ(offer["currentVersion"], "1.0.0");
  EXPECT_EQ(offer["notes"], "Faster pages.");

  // The download itself completes, as the 100% line below shows; the refusal comes from the
  // signature and must leave the old program in place.
  Outcome install = run({"install"});
  EXPECT_EQ(install.code, 1);
  EXPECT_NE(install.err.find("The update could not be installed (the update was signed with another key). Please try "
                             "again later."),
            std::string::npos)
      << install.err;
  EXPECT_NE(install.err.find("Downloading… 100%"), std::string::npos) << install.err;
  EXPECT_EQ(installedProgram(), "old program");
}

TEST_F(UpdateCommand, AnOlderReleaseIsNotOfferedAndAMissingServerIsSaid) {
  publish("0.9.0");
  Outcome check = run({"check"});
  ASSERT_EQ(check.code, 0) << check.err;
  EXPECT_EQ(Json::parse(check.out)["available"], false);
  // Having nothing newer to install is a success: code 0 and a message on out.
  Outcome install = run({"install"});
  EXPECT_EQ(install.code, 0);
  EXPECT_EQ(install.out, "Tomelin is up to date.\n");
  EXPECT_EQ(installedProgram(), "old program");

  // Replaces the address from SetUp with a port where no server is expected to listen.
  setenv("TOMELIN_UPDATE_URL", "http://127.0.0.1:1/latest.json", 1);
  Outcome unreachable = run({"check"});
  EXPECT_EQ(unreachable.code, 1);
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(unreachable.err.rfind("Could not check for updates (could not reach the update server", 0), 0u) << unreachable.err;
  EXPECT_EQ(run({"upgrade"}).code, 2);
}

}  // namespace
}  // namespace tomelin::cli
