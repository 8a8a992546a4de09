// An httplib server on 127.0.0.1, at a port the system picks, listening in a thread of its own for a
// test; stopped and joined with the object.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace tomelin::testing {

class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      ended_ = true;
    });
  }
  ~ServerThread() { stop(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // httplib's stop() does nothing until the server listens, and the thread would then listen for ever:
  // a test that ends before the thread got going must wait for it first.
  void stop() {
    if (!thread_.joinable()) return;
    while (!server_.is_running() && !ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
    thread_.join();
  }

 private:
  httplib::Server& server_;
  int port_ = 0;
  std::atomic<bool> ended_ = false;
  std::thread thread_;
};

}  // namespace tomelin::testing
