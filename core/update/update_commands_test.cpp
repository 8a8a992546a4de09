// The update commands on a real core: quitting ends a request still waiting on the update server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "core/service/core.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

// A loopback port that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentServer() {
    if (client_ >= 0) close(client_);
    close(fd_);
  }
  // Waits until a request has connected.
  void awaitRequest() { client_ = accept(fd_, nullptr, nullptr); }

  std::string url;

 private:
  int fd_ = -1;
  int client_ = -1;
};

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
