/*
 * Signs readers up, in and out over HTTP and keeps the one current session both in memory and in a
 * file. Requests go through call; a good answer becomes a Session in sessionFromJson, a bad one
 * becomes a reader's text through errorMessage and mapAuthError. Signing in or out ends in
 * setSession, which changes memory and file under mutex_ and calls the listeners once the lock is
 * released. session() renews a session close to its end while holding that mutex, so callers
 * arriving meanwhile wait for the outcome. The constructor loads the file, so a new run starts
 * from the session the last one left.
 */
#include "core/sync/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <vector>

namespace tomelin::sync {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kRefreshMarginSeconds = 60;
// mapAuthError looks for this text in lower case, so the two must change together.
constexpr const char* kNoConnection = "Failed to fetch";

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which bytes of non-ASCII text
  // can be where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n\f\v");
  // Without this check a blank text would make substr throw, as npos lies beyond its end.
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The backend's own message from an error answer, whichever of its shapes it has.
std::string errorMessage(const net::HttpResponse& response) {
  // Status 0 means that no answer came, so there is no body to look into.
  if (response.status == 0) return kNoConnection;
  Json body = Json::parse(response.body, nullptr, false);
  if (body.is_object()) {
    // The order decides when several fields are filled: with both "error_description" and "error"
    // present, the description wins. Empty or non-string fields are passed over.
    for (const char* field : {"msg", "message", "error_description", "error"}) {
      if (body.contains(field) && body[field].is_string() && !body[field].get<std::string>().empty())
        return body[field].get<std::string>();
    }
  }
  return "The server answered with an error (" + std::to_string(response.status) + ").";
}

// Reads both a server answer and the session file. Missing tokens, a missing user or an empty id
// give no session; a parse that failed is no object and ends the same way.
std::optional<Session> sessionFromJson(const Json& body, int64_t nowSeconds) {
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string() ||
      !body.contains("refresh_token") || !body["refresh_token"].is_string() || !body.contains("user") ||
      !body["user"].is_object())
    return std::nullopt;
  Session s;
  s.accessToken = body["access_token"];
  s.refreshToken = body["refresh_token"];
  const Json& user = body["user"];
  s.userId = user.value("id", "");
  s.email = user.contains("email") && user["email"].is_string() ? user["email"].get<std::string>() : "";
  if (user.contains("user_metadata") && user["user_metadata"].is_object()) s.metadata = user["user_metadata"];
  // An absolute expiry wins over a relative one. With only expires_in, 3600 at second 1000 gives
  // 4600. With neither, expiresAt stays 0 and the next session() call tries a refresh.
  if (body.contains("expires_at") && body["expires_at"].is_number()) {
    s.expiresAt = body["expires_at"].get<int64_t>();
  } else if (body.contains("expires_in") && body["expires_in"].is_number()) {
    s.expiresAt = nowSeconds + body["expires_in"].get<int64_t>();
  }
  if (s.userId.empty()) return std::nullopt;
  return s;
}

// Mirrors the shape sessionFromJson reads, so a field renamed here must be renamed there. The
// expiry is stored as an absolute time, which still holds in a later run.
Json sessionFileJson(const Session& s) {
  return Json{{"access_token", s.accessToken},
              {"refresh_token", s.refreshToken},
              {"expires_at", s.expiresAt},
              {"user", {{"id", s.userId}, {"email", s.email}, {"user_metadata", s.metadata}}}};
}

}  // namespace

Json Session::publicJson() const {
  return Json{{"user", {{"id", userId}, {"email", email}, {"user_metadata", metadata}}}};
}

Json AuthResult::toJson() const {
  // An empty message becomes JSON null, and needsConfirmation appears just when it is true.
  Json out{{"ok", ok}, {"message", message.empty() ? Json() : Json(message)}};
  if (needsConfirmation) out["needsConfirmation"] = true;
  return out;
}

std::string mapAuthError(const std::string& message) {
  std::string m = lower(message);
  if (contains(m, "invalid login credentials")) return "That email and password don’t match. Check them and try again.";
  // Must stay ahead of the email rule below: a message saying that an email address has already
  // been registered matches both.
  if (contains(m, "already registered") || contains(m, "already been registered"))
    return "An account with this email already exists. Try signing in instead.";
  if (contains(m, "at least") && contains(m, "character")) return "Please use a longer password (at least 8 characters).";
  if (contains(m, "valid email") || contains(m, "invalid email") || contains(m, "email address"))
    return "That doesn’t look like a valid email address.";
  if (contains(m, "rate limit") || contains(m, "too many")) return "Too many tries. Please wait a minute and try again.";
  if (contains(m, "email not confirmed")) return "Please confirm your email first (check your inbox), then sign in.";
  if (contains(m, "failed to fetch") || contains(m, "network") || contains(m, "load failed"))
    return "Can’t reach the server. Check your internet connection and try again.";
  return message;
}

// Blanks are only remembered in the loop and written before the next other character, so leading
// and trailing ones vanish.
std::string normaliseName(const std::string& name) {
  std::string collapsed;
  bool blank = false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      blank = true;
      continue;
    }
    if (blank && !collapsed.empty()) collapsed += ' ';
    blank = false;
    collapsed += c;
  }
  // At most 40 characters (code points), then trimmed again.
  size_t count = 0, cut = collapsed.size();
  for (size_t i = 0; i < collapsed.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut never
    // splits one. With 41 plain letters, count reaches 40 at index 40 and the cut falls there.
    if ((static_cast<unsigned char>(collapsed[i]) & 0xC0) == 0x80) continue;
    if (count == 40) {
      cut = i;
      break;
    }
    ++count;
  }
  // The cut can leave a blank at the end: 39 letters, a blank and more letters are cut to 40
  // characters and trimmed to 39.
  return trim(collapsed.substr(0, cut));
}

Account::Account(CloudConfig config, net::HttpClient& http, const store::Clock& clock, fs::path dataFolder)
    : config_(std::move(config)), http_(http), clock_(clock), file_(std::move(dataFolder) / kSessionFile) {
  std::ifstream in(file_);
  if (!in) return;
  // Exceptions are off, so a damaged file yields no session instead of a failing constructor.
  Json stored = Json::parse(in, nullptr, false);
  session_ = sessionFromJson(stored, clock_.nowMs() / 1000);
  // A session file that others could read is closed to them at once.
  struct stat info {};
  // The mask covers the group's and others' bits: 0644 leaves 044 and is tightened, 0600 leaves 0
  // and is not touched.
  if (stat(file_.c_str(), &info) == 0 && (info.st_mode & 077) != 0) chmod(file_.c_str(), 0600);
}

net::HttpResponse Account::call(const std::string& method, const std::string& path, const Json& body,
                                const std::string& token) {
  net::HttpRequest request;
  request.method = method;
  request.url = config_.url + path;
  request.headers = {{"apikey", config_.key}, {"Content-Type", "application/json"},
                     {"X-Client-Info", "tomelin"}};
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
  // A null body, as signOut passes, is not sent as the text "null".
  if (!body.is_null()) request.body = body.dump();
  request.timeoutMs = 30000;
  return http_.send(request);
}

// Callers hold mutex_, which keeps two writers off the same temporary file. Failures to write are
// logged, and the session in memory stays usable for this run.
void Account::writeSessionFile(const std::optional<Session>& session) {
  std::error_code ignored;
  if (!session) {
    fs::remove(file_, ignored);
    return;
  }
  fs::create_directories(file_.parent_path(), ignored);
  fs::path temp = file_.string() + ".new";
  // A leftover from an interrupted run would make O_EXCL fail. Creating the file anew also ensures
  // that mode 0600 applies, since open ignores the mode for an existing file.
  fs::remove(temp, ignored);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::cerr << "Could not keep the session: " << temp.string() << " cannot be written\n";
    return;
  }
  std::string text = sessionFileJson(*session).dump();
  // A short write counts as failure. The data is flushed before the rename, so the old file is not
  // replaced by one whose content has not reached the disk.
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    fs::remove(temp, ignored);
    std::cerr << "Could not keep the session: writing " << temp.string() << " failed\n";
    return;
  }
  fs::rename(temp, file_, ignored);
}

// Listeners are copied under the lock and called after it, because mutex_ is not recursive and a
// listener may call back into the account. One that unsubscribes in between can still be called
// once more.
void Account::setSession(std::optional<Session> session, const std::string& event) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    writeSessionFile(session_);
    for (auto& [id, l] : listeners_) listeners.push_back(l);
  }
  for (auto& l : listeners) l(event, session);
}

AuthResult Account::signUp(const std::string& email, const std::string& password, const std::string& firstName) {
  if (!configured()) return {false, kNotSetUp};
  Json body{{"email", trim(email)}, {"password", password}, {"data", Json::object()}};
  std::string name = normaliseName(firstName);
  if (!name.empty()) body["data"]["first_name"] = name;
  auto response = call("POST", "/auth/v1/signup", body);
  if (!response.ok()) return {false, mapAuthError(errorMessage(response))};
  auto session = sessionFromJson(Json::parse(response.body, nullptr, false), clock_.nowMs() / 1000);
  // Success without a session in the answer means the address must be confirmed first; nothing is
  // stored and no event is sent.
  if (!session) return {true, kConfirmEmail, true};
  setSession(session, "SIGNED_IN");
  return {true, ""};
}

AuthResult Account::signIn(const std::string& email, const std::string& password) {
  if (!configured()) return {false, kNotSetUp};
  auto response = call("POST", "/auth/v1/token?grant_type=password", Json{{"email", trim(email)}, {"password", password}});
  // A failed attempt returns before setSession, so a session already held stays in place.
  if (!response.ok()) return {false, mapAuthError(errorMessage(response))};
  auto session = sessionFromJson(Json::parse(response.body, nullptr, false), clock_.nowMs() / 1000);
  if (!session) return {false, "The server's answer could not be read. Please try again."};
  setSession(session, "SIGNED_IN");
  return {true, ""};
}

AuthResult Account::signOut() {
  if (!configured()) return {false, kNotSetUp};
  auto current = storedSession();
  if (current) {
    // Ending the session on the server is best effort: this device forgets it whatever the answer.
    call("POST", "/auth/v1/logout?scope=local", nullptr, current->accessToken);
  }
  setSession(std::nullopt, "SIGNED_OUT");
  return {true, ""};
}

std::optional<Session> Account::storedSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

// Needs mutex_ held and changes no state itself. No answer or a 5xx status returns the current
// session, another failure such as 400 returns none, and a success that cannot be read also keeps
// the current one.
std::optional<Session> Account::refreshLocked(const Session& current) {
  auto response = call("POST", "/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", current.refreshToken}});
  if (response.status == 0 || response.status >= 500) return current;  // try again later
  if (!response.ok()) return std::nullopt;
  auto fresh = sessionFromJson(Json::parse(response.body, nullptr, false), clock_.nowMs() / 1000);
  return fresh ? fresh : std::optional<Session>(current);
}

std::optional<Session> Account::session() {
  if (!configured()) return std::nullopt;
  std::optional<Session> result;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    // With expiresAt 1000, second 939 still returns the stored session and second 940 starts a
    // refresh.
    if (session_->expiresAt - kRefreshMarginSeconds > clock_.nowMs() / 1000) return session_;
    result = refreshLocked(*session_);
    ended = !result;
    // An unchanged refresh token is what refreshLocked returns when it kept the old session, and
    // then there is nothing to write.
    if (result && result->refreshToken != session_->refreshToken) {
      // A refresh is no change of user: listeners hear nothing.
      session_ = result;
      writeSessionFile(session_);
    }
  }
  // Has to wait until the block above has released mutex_, because setSession locks it again.
  if (ended) setSession(std::nullopt, "SIGNED_OUT");
  return result;
}

void Account::sessionRejected() {
  // The check keeps a repeated rejection from sending a second SIGNED_OUT.
  if (storedSession()) setSession(std::nullopt, "SIGNED_OUT");
}

bool Account::saveFirstName(const std::string& name) {
  auto current = session();
  if (!current) return false;
  auto response = call("PUT", "/auth/v1/user", Json{{"data", {{"first_name", normaliseName(name)}}}}, current->accessToken);
  if (!response.ok()) return false;
  Json user = Json::parse(response.body, nullptr, false);
  // Locked only after the request, so others are not held up by it. The session may have ended
  // meanwhile, hence the new look at session_.
  std::lock_guard lock(mutex_);
  if (session_ && user.is_object() && user.contains("user_metadata") && user["user_metadata"].is_object()) {
    session_->metadata = user["user_metadata"];
    writeSessionFile(session_);
  }
  return true;
}

std::function<void()> Account::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = nextListener_++;
  listeners_[id] = std::move(listener);
  // The returned function holds a plain pointer to the account and must not be called after the
  // account is destroyed.
  return [this, id] {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  };
}

}  // namespace tomelin::sync
