/*
 * Gives tests their own accounts and the means to run a gateway or a whole core against the one
 * shared server. Accounts for SignedInAi come straight from CloudProcess, while CloudProgram signs
 * up and in through the core's own commands. Its helpers all pass through call, which waits for
 * the result.
 */
#include "cloud/testing/client_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tomelin::cloud::testing {

std::string uniqueEmail(const std::string& tag) {
  static int counter = 0;
  return tag + "-" + std::to_string(++counter) + "-" + std::to_string(getpid()) + "@example.org";
}

Json receivedWith(const std::string& marker) {
  Json all = CloudProcess::shared().received();
  // Searches from the newest request back. Lines that did not parse are not objects and are passed
  // over.
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->is_object() && it->dump().find(marker) != std::string::npos) return *it;
  return Json();
}

std::string aiErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const study::AiError& e) {
    return e.what();
  }
  return "(no error)";
}

// Both callbacks capture this object, so it must stay where it was built. The token is read anew
// whenever the gateway asks, so a test may change it.
SignedInAi::SignedInAi(const std::string& tag)
    : token(CloudProcess::shared().signUp(tag).accessToken),
      gateway({CloudProcess::shared().url(), CloudProcess::shared().key()}, [this] { return std::optional(token); }, http,
              study::AiGatewayOptions{600000, 2, [this](int64_t ms) { waits.push_back(ms); }}) {}

service::CommandResult CloudProgram::call(const std::string& name, Json args) { return core.invokeAndWait(name, args); }

Json CloudProgram::ok(const std::string& name, Json args) {
  auto r = call(name, args);
  EXPECT_TRUE(r.ok) << name << ": " << r.error;
  return r.value;
}

std::string CloudProgram::error(const std::string& name, Json args) {
  auto r = call(name, args);
  EXPECT_FALSE(r.ok) << name;
  return r.error;
}

void CloudProgram::signUp(const std::string& email) {
  Json r = ok("account.signUp", {{"email", email}, {"password", "long enough"}});
  // The command can succeed while its answer still says ok is false, hence this second check.
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
}

void CloudProgram::signIn(const std::string& email) {
  Json r = ok("account.signIn", {{"email", email}, {"password", "long enough"}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
}

}  // namespace tomelin::cloud::testing
