// A loopback port that takes connections and never answers, for requests that must wait on a server;
// closed with the object.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "core/testing/loopback_listener.h"

namespace tomelin::testing {

class SilentServer {
 public:
  SilentServer() { url = listener_.url(); }
  ~SilentServer() {
    for (int client : clients_) close(client);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // Waits until one more request has connected; it is kept waiting until the server closes.
  void awaitRequest() { clients_.push_back(listener_.accept()); }

  std::string url;

 private:
  LoopbackListener listener_;
  std::vector<int> clients_;
};

}  // namespace tomelin::testing
