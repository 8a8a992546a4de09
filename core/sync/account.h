// The reader's account on the cloud backend: sign-up (with the first name in the account's metadata),
// password sign-in, sign-out, the session kept between runs in the data folder (readable by its owner
// only) and refreshed before it expires, and the texts shown for the backend's errors.
// Calls are blocking HTTP: run them off the core thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/net/http_client.h"
#include "core/store/clock.h"
#include "core/sync/cloud_config.h"

namespace tomelin::sync {

using Json = nlohmann::json;

inline constexpr const char* kConfirmEmail = "Almost there! Check your email to confirm your account, then sign in.";
inline constexpr const char* kSessionFile = "auth-session.json";

struct Session {
  std::string userId;
  std::string email;
  std::string accessToken;
  std::string refreshToken;
  int64_t expiresAt = 0;  // seconds since 1970
  Json metadata = Json::object();

  // What the user interface may see: no tokens.
  Json publicJson() const;
};

struct AuthResult {
  bool ok = false;
  std::string message;  // a text for the reader, or ""
  bool needsConfirmation = false;
  Json toJson() const;
};

// The reader's text for a backend error message (first matching rule; otherwise the message itself).
std::string mapAuthError(const std::string& message);

// Runs of white space become one blank, trimmed, cut to 40 characters and trimmed again; "" is no name.
std::string normaliseName(const std::string& name);

class Account {
 public:
  // event: "SIGNED_IN" or "SIGNED_OUT"; the session is the current one, or none.
  using Listener = std::function<void(const std::string& event, const std::optional<Session>& session)>;

  Account(CloudConfig config, net::HttpClient& http, const store::Clock& clock, std::filesystem::path dataFolder);

  bool configured() const { return config_.configured(); }
  const CloudConfig& config() const { return config_; }

  AuthResult signUp(const std::string& email, const std::string& password, const std::string& firstName);
  AuthResult signIn(const std::string& email, const std::string& password);
  AuthResult signOut();

  // The session, refreshed first when it expires within a minute. A refresh the backend refuses ends the
  // session (SIGNED_OUT); one that cannot reach it keeps the old session.
  std::optional<Session> session();
  // The stored session as it is, without any network traffic.
  std::optional<Session> storedSession() const;
  // The backend said the session is no longer valid (401, PGRST301, PGRST303) even after a refresh.
  void sessionRejected();
  // Stores the first name in the account's metadata; false when there is no session or the call failed.
  bool saveFirstName(const std::string& name);

  std::function<void()> subscribe(Listener listener);

 private:
  net::HttpResponse call(const std::string& method, const std::string& path, const Json& body,
                         const std::string& token = "");
  void setSession(std::optional<Session> session, const std::string& event);
  void writeSessionFile(const std::optional<Session>& session);
  std::optional<Session> refreshLocked(const Session& current);

  CloudConfig config_;
  net::HttpClient& http_;
  const store::Clock& clock_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::optional<Session> session_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 0;
};

}  // namespace tomelin::sync
