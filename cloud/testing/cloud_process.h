// One real tomelin-cloud (with its private PostgreSQL) for a whole test run, started on first use in a
// fresh folder and stopped at exit. Its `ai` function answers from a scripted model whose file the tests
// rewrite. Helpers make accounts and send requests to it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tomelin::cloud::testing {

using Json = nlohmann::json;

struct Answer {
  int status = 0;
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

struct Account {
  std::string id;
  std::string email;
  std::string accessToken;
  std::string refreshToken;
};

class CloudProcess {
 public:
  // The per-user AI limit of the shared server.
  static constexpr int kAiRequestsPerMinute = 6;
  static constexpr long kFileSizeLimit = 64 * 1024;

  static CloudProcess& shared();

  const std::string& url() const { return url_; }
  int pid() const { return pid_; }
  const std::string& key() const { return key_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::string jwtSecret() const;
  // Replaces the scripted model's answers (see the server's --ai-script).
  void script(const Json& answers) const;
  // The requests the scripted model has answered so far, oldest first.
  Json received() const;

  // A new confirmed account with a unique address; `tag` helps reading failures.
  Account signUp(const std::string& tag, const Json& metadata = Json::object()) const;

  // One request with the publishable key; `token` as bearer when not empty.
  Answer send(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = "", std::vector<std::pair<std::string, std::string>> headers = {}) const;

  // Starts one more server over the same cluster with other options (stopped at exit too).
  std::string extraServer(const std::vector<std::string>& arguments) const;

  ~CloudProcess();

 private:
  CloudProcess();
  std::filesystem::path folder_;
  std::string url_, key_;
  int pid_ = -1;
};

}  // namespace tomelin::cloud::testing
