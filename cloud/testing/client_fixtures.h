// What the core's tests against the shared tomelin-cloud have in common: a new address for each account,
// the request the scripted model received for a test, the reader's text of a failed AI request, the AI
// gateway of a reader signed in, and a whole core whose cloud is the shared server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cloud/testing/cloud_process.h"
#include "core/net/http_client.h"
#include "core/service/core.h"
#include "core/store/clock.h"
#include "core/study/ai_gateway.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cloud::testing {

// An address no other account of this run has; `tag` helps reading failures.
std::string uniqueEmail(const std::string& tag);

// The latest request the scripted model received with `marker` anywhere in it; null when there is none.
Json receivedWith(const std::string& marker);

// The reader's text of the AiError `run` throws, or "(no error)".
std::string aiErrorOf(const std::function<void()>& run);

// A new account's AI gateway over the real HTTP client. The waits between retries are recorded, not slept.
struct SignedInAi {
  explicit SignedInAi(const std::string& tag);
  store::SystemClock clock;
  net::CurlHttpClient http{clock};
  std::string token;
  std::vector<int64_t> waits;
  study::AiGateway gateway;
};

// A whole core on a data folder of its own, with the shared server as its cloud.
struct CloudProgram {
  ::tomelin::testing::TempFolder folder;
  service::Core core{{folder.path(), nullptr, sync::CloudConfig{CloudProcess::shared().url(), CloudProcess::shared().key()}}};

  service::CommandResult call(const std::string& name, Json args = Json::object());
  // The command's answer; a failure fails the test.
  Json ok(const std::string& name, Json args = Json::object());
  // The command's error text; a success fails the test.
  std::string error(const std::string& name, Json args = Json::object());
  void signUp(const std::string& email);
  void signIn(const std::string& email);
};

}  // namespace tomelin::cloud::testing
