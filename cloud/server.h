// tomelin-cloud: a server speaking the hosted backend's HTTP subset that Tomelin uses (auth, the data API,
// the `books` file bucket and the `ai` function) over its own PostgreSQL. Access rules live in PostgreSQL:
// each data request runs as the role `authenticated` with the caller's user id set for that transaction,
// and row-level security keeps every account to its own rows and files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tomelin::cloud {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::filesystem::path dataFolder;
  std::string postgresUser;  // who runs PostgreSQL when started as root ("postgres", else "nobody")
  std::filesystem::path aiKeyFile;     // the Claude API key, one line
  // Answers of a scripted model instead of Claude; every request it answers is appended to the file of the
  // same name plus ".received", one JSON line each, so that tests can see what the model was sent.
  std::filesystem::path aiScriptFile;
  std::string aiUrl = "https://api.anthropic.com";
  int aiRequestsPerMinute = 20;  // per user
  int64_t accessTokenSeconds = 3600;
  bool confirmEmail = false;                  // sign-up then answers without a session
  std::optional<int64_t> fileSizeLimit;       // bytes; the bucket keeps its own value otherwise
  size_t workers = 64;
  size_t connections = 16;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Prepares the data folder, PostgreSQL and the schema, and binds the port. Throws with a clear text.
  void start();
  int port() const;
  std::string publishableKey() const;
  // Serves until stop() (from any thread or a signal handler's helper thread).
  void run();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Adds the given account and confirms its address (for the confirmation flow, from the command line).
void confirmEmail(const std::filesystem::path& dataFolder, const std::string& email, const std::string& postgresUser);

}  // namespace tomelin::cloud
