// tomelin-cloud: Tomelin's cloud backend on one machine.
//   tomelin-cloud serve --port N --data DIR [options]   serve the HTTP API over a private PostgreSQL in DIR
//   tomelin-cloud confirm --data DIR EMAIL              confirm an account's e-mail address
#include <signal.h>

#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "cloud/server.h"

namespace {

const char* kUsage =
    "usage: tomelin-cloud serve --data DIR [--port N] [--host ADDRESS] [--ai-key-file FILE | --ai-script FILE]\n"
    "                            [--ai-url URL] [--ai-requests-per-minute N] [--token-seconds N]\n"
    "                            [--confirm-email] [--file-size-limit BYTES] [--postgres-user NAME]\n"
    "       tomelin-cloud confirm --data DIR EMAIL\n";

// strtoll leaves `end` at the first character it could not use, so "8080" is taken while "80x", ""
// and "-1" are refused. `out` is written on success alone.
bool number(const char* text, int64_t& out) {
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (!*text || *end || value < 0) return false;
  out = value;
  return true;
}

}  // namespace

// Exit codes tell the failures apart: 2 for a wrong command line, 1 for an exception while
// confirming or serving, 0 for a normal end.
int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  tomelin::cloud::ServerOptions options;
  std::vector<std::string> rest;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Shares `i` with the loop, so a value taken here is not read again as an option: with
    // "--port" at index 2 it returns argv[3] and the loop goes on at 4. An option without a value
    // ends the program.
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    int64_t n = 0;
    auto needNumber = [&](const char* text) {
      if (!number(text, n)) {
        std::cerr << a << " needs a whole number\n";
        std::exit(2);
      }
      return n;
    };
    if (a == "--port") options.port = static_cast<int>(needNumber(next()));
    else if (a == "--data") options.dataFolder = next();
    else if (a == "--host") options.host = next();
    else if (a == "--ai-key-file") options.aiKeyFile = next();
    else if (a == "--ai-script") options.aiScriptFile = next();
    else if (a == "--ai-url") options.aiUrl = next();
    else if (a == "--ai-requests-per-minute") options.aiRequestsPerMinute = static_cast<int>(needNumber(next()));
    else if (a == "--token-seconds") options.accessTokenSeconds = needNumber(next());
    else if (a == "--confirm-email") options.confirmEmail = true;
    else if (a == "--file-size-limit") options.fileSizeLimit = needNumber(next());
    else if (a == "--postgres-user") options.postgresUser = next();
    else rest.push_back(a);
  }
  // Words that match no option collect in `rest`, so `serve` refuses a misspelt option here, while
  // `confirm` needs exactly one such word, the address.
  if (options.dataFolder.empty() || (command != "serve" && command != "confirm") ||
      (command == "serve" && !rest.empty()) || (command == "confirm" && rest.size() != 1)) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    if (command == "confirm") {
      tomelin::cloud::confirmEmail(options.dataFolder, rest[0], options.postgresUser);
      std::cout << "Confirmed " << rest[0] << "\n";
      return 0;
    }
    // SIGINT and SIGTERM stop the server; PostgreSQL, started as our child, stops with it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the server starts, because threads made later inherit the mask; a signal then
    // stays pending until `waiter` collects it with sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a client that hung up then fails with an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    tomelin::cloud::Server server(options);
    server.start();
    std::thread waiter([&] {
      int received = 0;
      sigwait(&stopSignals, &received);
      server.stop();
    });
    waiter.detach();
    // The port is asked of the server, since --port 0 lets the system choose one.
    std::cout << "Tomelin cloud is serving at http://" << options.host << ":" << server.port() << "\n"
              << "Publishable key: " << server.publishableKey() << "\n"
              << std::flush;
    server.run();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tomelin-cloud: " << error.what() << "\n";
    return 1;
  }
}
