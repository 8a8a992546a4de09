// The update commands on a real core: quitting ends a request still waiting on the update server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "core/service/core.h"
#include "core/testing/silent_server.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

using testing::SilentServer;

TEST(UpdateCommands, QuittingEndsACheckStillWaitingForTheServer) {
  SilentServer server;
  setenv("TOMELIN_UPDATE_URL", (server.url + "/updates/latest.json").c_str(), 1);
  std::promise<CommandResult> answer;
  {
    testing::TempFolder folder;
    Core core{{folder.path(), nullptr}};
    // Long enough that a request left to run would end by its own limit, not by the quit.
    core.invoke("update.check", {{"timeoutMs", 20000}}, [&](CommandResult r) { answer.set_value(std::move(r)); });
    server.awaitRequest();
  }
  unsetenv("TOMELIN_UPDATE_URL");
  CommandResult result = answer.get_future().get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "could not reach the update server (cancelled)");
}

}  // namespace
}  // namespace tomelin::service
