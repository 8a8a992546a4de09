/*
 * Serves accounts, a table API, file storage and an AI proxy over HTTP, with PostgreSQL behind
 * them. Server::start prepares secrets, folders, the cluster, the schema and the routes, and must
 * succeed before run, which blocks until stop is called from another thread. A request passes
 * guarded, then the key or token checks, then a State method. Account methods use the `admin`
 * pool, while table and storage methods go through asUser, so that row security sees the caller.
 * Table and column names are spliced into SQL after a check against known lists; row data travels
 * as parameters.
 */
#include "cloud/server.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <variant>

#include <httplib.h>
#include <sys/socket.h>

#include "cloud/postgres.h"
#include "cloud/schema.h"
#include "cloud/tokens.h"
#include "core/net/http_client.h"
#include "core/store/clock.h"

namespace tomelin::cloud {

namespace fs = std::filesystem;
using Params = std::vector<std::optional<std::string>>;

namespace {

// Connections that may wait to be accepted when many clients connect at once.
constexpr int kListenQueue = 512;

// The tables the data API answers for. `table` in routes() checks the name from the URL against
// this list before it is put into SQL text.
const std::set<std::string> kTables = {"books",        "reading_positions", "goal_log",  "settings",
                                       "shelves",      "highlights",        "focus_time", "reading_time",
                                       "page_time",    "pages_read"};

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Invalid UTF-8 is replaced instead of thrown on, so text from a client or from PostgreSQL cannot
// turn an answer into an exception.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

// Reads a secret file, or writes a new random one (owner-only) when it is missing.
std::string secretFile(const fs::path& file, const std::string& prefix, size_t bytes) {
  std::ifstream in(file);
  std::string value;
  if (in && std::getline(in, value) && !value.empty()) return value;
  value = prefix + randomToken(bytes);
  // Written beside the target and renamed over it, so a stop midway leaves no half-written secret
  // under the real name.
  fs::path temp = file.string() + ".new";
  {
    FILE* out = std::fopen(temp.c_str(), "w");
    if (!out) throw std::runtime_error("Could not write " + file.string());
    // Narrowed while the file is still empty, before the secret goes in.
    chmod(temp.c_str(), 0600);
    std::fputs((value + "\n").c_str(), out);
    std::fclose(out);
  }
  fs::rename(temp, file);
  return value;
}

std::string trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t\r\n");
  return text.substr(a, b - a + 1);
}

std::string lower(std::string text) {
  // The cast matters because tolower is undefined for negative values, which bytes above 127 are
  // where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool validEmail(const std::string& email) {
  static const std::regex pattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
  return email.size() <= 320 && std::regex_match(email, pattern);
}

// Quotes inside the name are not doubled, so callers pass names already found in `kTables` or
// `columns`.
std::string quoteIdent(const std::string& name) { return "\"" + name + "\""; }

// Keeps empty parts and returns at least one: "a,,b" gives "a", "", "b", and "" gives one empty
// part. read() relies on that when it takes parts[0].
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// A storage object name: segments of letters, digits, '.', '_' and '-', none of them "." or "..".
bool validObjectName(const std::string& name) {
  if (name.empty() || name.size() > 512) return false;
  for (const auto& segment : split(name, '/')) {
    // An empty segment comes from a leading, trailing or doubled slash, so "/a", "a/" and "a//b"
    // are refused.
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

// What the data API answers for a failed statement.
int statusFor(const std::string& state) {
  // Duplicate keys and broken references have to be tested before the wider "23" rule below, which
  // would make them 400.
  if (state == "23505" || state == "23503") return 409;
  if (state == "42501") return 403;
  // Lost connections, exhausted resources and a shutdown are passing conditions, so the client
  // gets 503, not 500.
  if (state.rfind("08", 0) == 0 || state.rfind("53", 0) == 0 || state == "57P01") return 503;
  if (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0 || state.rfind("42", 0) == 0 || state == "P0001")
    return 400;
  return 500;
}

// An answer as status and body. It does not derive from std::exception, so guarded() does not
// catch it: code may throw it only inside the work handed to rest() or storage(). Successful
// answers of the scripted model travel in it too.
struct ApiError {
  int status;
  Json body;
};

ApiError restError(int status, const std::string& code, const std::string& message, const std::string& details = "") {
  return {status, Json{{"code", code}, {"message", message}, {"details", details.empty() ? Json() : Json(details)},
                       {"hint", nullptr}}};
}

ApiError authError(int status, const std::string& code, const std::string& message) {
  return {status, Json{{"code", status}, {"error_code", code}, {"msg", message}}};
}

ApiError storageError(int status, const std::string& error, const std::string& message) {
  return {status, Json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}}};
}

void sendError(httplib::Response& res, const ApiError& error) {
  sendJson(res, error.status, error.body);
  // Of the error builders, authError alone sets error_code, so this header goes out with account
  // errors.
  if (error.body.contains("error_code")) res.set_header("x-sb-error-code", error.body["error_code"].get<std::string>());
}

// The caller of a request, from its bearer token.
struct Caller {
  std::string userId;
  std::string sessionId;
  std::string email;
};

}  // namespace

// Members are destroyed in reverse order, so the pools close their connections before `cluster`
// stops PostgreSQL. Keep `cluster` declared above both pools.
struct Server::State {
  ServerOptions options;
  std::string jwtSecret;
  std::string publishableKey;
  fs::path objectsFolder;
  // Taken from the books bucket's row by start(), after a limit given in the options was stored
  // there.
  int64_t fileSizeLimit = 0;
  std::unique_ptr<Cluster> cluster;
  std::unique_ptr<PgPool> admin;  // the cluster's owner: accounts and start-up only
  std::unique_ptr<PgPool> users;  // `authenticator`, which can only become `authenticated`
  // Filled by start() and read-only afterwards, so request threads use it without a lock. It
  // decides which column names may enter SQL text.
  std::map<std::string, std::map<std::string, std::string>> columns;  // table → column → type
  httplib::Server http;
  int port = -1;
  // httplib's stop() does nothing before the server listens; these let a stop asked for just before
  // (a signal at start-up) still end the run.
  std::atomic<bool> runStarted = false;
  std::atomic<bool> runEnded = false;
  std::atomic<bool> stopAsked = false;
  store::SystemClock clock;
  net::CurlHttpClient upstream{clock};
  std::mutex aiMutex;
  std::map<std::string, std::deque<int64_t>> aiCalls;  // user id → request times (ms) of the last minute
  std::string aiKey;

  // --- tokens -------------------------------------------------------------------------------------------

  std::variant<Caller, ApiError> callerOf(const httplib::Request& req, bool restStyle) {
    std::string header = req.get_header_value("Authorization");
    auto fail = [&](const std::string& code, const std::string& message) -> ApiError {
      if (restStyle) return restError(401, code, message);
      return authError(401, code, message);
    };
    if (header.rfind("Bearer ", 0) != 0 && header.rfind("bearer ", 0) != 0)
      return fail("PGRST302", "Anonymous access is disabled; sign in first");
    std::string token = trim(header.substr(7));
    JwtCheck check = verifyJwt(token, jwtSecret, nowSeconds());
    switch (check.problem) {
      case JwtProblem::Malformed:
        return fail("PGRST301", "JWSError (CompactDecodeError Invalid number of parts)");
      case JwtProblem::BadSignature:
        return fail("PGRST301", "JWSError JWSInvalidSignature");
      case JwtProblem::Expired:
        return fail("PGRST303", "JWT expired");
      case JwtProblem::None:
        break;
    }
    const Json& c = check.claims;
    // A correct signature is not enough: the role must be `authenticated` and `sub` a text, as it
    // becomes the user id that asUser hands to row security. Missing session_id or email become
    // empty.
    if (c.value("role", "") != "authenticated" || !c.contains("sub") || !c["sub"].is_string())
      return fail("PGRST303", "JWT claims are not valid for this server");
    return Caller{c["sub"].get<std::string>(), c.value("session_id", ""), c.value("email", "")};
  }

  bool apiKeyOk(const httplib::Request& req, httplib::Response& res) {
    std::string key = req.get_header_value("apikey");
    // sodium_memcmp compares two buffers of one length in constant time, so the lengths are
    // compared first. On false the 401 is already written and the caller has to return.
    if (key.size() == publishableKey.size() &&
        sodium_memcmp(key.data(), publishableKey.data(), key.size()) == 0)
      return true;
    sendJson(res, 401, Json{{"message", key.empty() ? "No API key found in request" : "Invalid API key"}});
    return false;
  }

  // Runs `work` in a transaction as `authenticated` with the caller's id; row security applies throughout.
  template <typename Work>
  auto asUser(const Caller& caller, Work work) {
    auto conn = users->acquire();
    // SET LOCAL and the `true` of set_config last until the transaction ends, so the connection
    // goes back to the pool without the role or the caller's id.
    conn->script("BEGIN; SET LOCAL ROLE authenticated");
    conn->exec("SELECT set_config('request.jwt.sub', $1, true)", {caller.userId});
    // If `work` throws, COMMIT is skipped and the Lease destructor rolls back. The result is kept
    // in a variable across the commit, so `work` has to return something.
    auto result = work(*conn);
    conn->script("COMMIT");
    return result;
  }

  // --- accounts -----------------------------------------------------------------------------------------

  Json userJson(PgConnection& conn, const std::string& userId) {
    auto r = conn.exec(
        "SELECT json_build_object('id', id, 'aud', 'authenticated', 'role', 'authenticated', 'email', email,"
        " 'email_confirmed_at', email_confirmed_at, 'confirmed_at', email_confirmed_at, 'user_metadata', user_metadata,"
        " 'app_metadata', json_build_object('provider', 'email', 'providers', json_build_array('email')),"
        " 'identities', json_build_array(json_build_object('id', id, 'user_id', id, 'provider', 'email',"
        "   'identity_data', json_build_object('email', email, 'sub', id))),"
        " 'created_at', created_at, 'updated_at', updated_at)::text FROM auth.users WHERE id = $1",
        {userId});
    // A user that no longer exists gives JSON null.
    if (r.rows() == 0) return Json();
    return Json::parse(r.value(0, 0));
  }

  // Needs an open transaction, so that the stored token and whatever the caller changed stand or
  // fall together; newSession and token() open it. The database keeps the refresh token's hash,
  // and the token itself goes out in the answer alone.
  Json issueSession(PgConnection& conn, const std::string& userId, const std::string& sessionId) {
    std::string refresh = randomToken(32);
    conn.exec("INSERT INTO auth.refresh_tokens (token_hash, session_id) VALUES ($1, $2)",
              {sha256Hex(refresh), sessionId});
    Json user = userJson(conn, userId);
    int64_t now = nowSeconds();
    // With now at 1000 and a lifetime of 3600 seconds, `exp` and `expires_at` are both 4600.
    int64_t expires = now + options.accessTokenSeconds;
    Json claims{{"aud", "authenticated"},       {"sub", userId},      {"role", "authenticated"},
                {"email", user.value("email", "")}, {"session_id", sessionId}, {"iat", now},
                {"exp", expires},              {"user_metadata", user.value("user_metadata", Json::object())},
                {"iss", "tomelin-cloud"}};
    return Json{{"access_token", signJwt(claims, jwtSecret)},
                {"token_type", "bearer"},
                {"expires_in", options.accessTokenSeconds},
                {"expires_at", expires},
                {"refresh_token", refresh},
                {"user", user}};
  }

  Json newSession(PgConnection& conn, const std::string& userId) {
    conn.script("BEGIN");
    std::string sessionId = conn.exec("INSERT INTO auth.sessions (user_id) VALUES ($1) RETURNING id", {userId}).value(0, 0);
    Json answer = issueSession(conn, userId, sessionId);
    conn.script("COMMIT");
    return answer;
  }

  void signUp(const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, bad JSON parses to a discarded value, which is_object() refuses like
    // any other non-object.
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return sendError(res, authError(400, "bad_json", "Could not parse request body as JSON"));
    std::string email = lower(trim(body.value("email", "")));
    std::string password = body.contains("password") && body["password"].is_string() ? body["password"].get<std::string>() : "";
    Json metadata = body.contains("data") && body["data"].is_object() ? body["data"] : Json::object();
    if (!validEmail(email))
      return sendError(res, authError(400, "validation_failed", "Unable to validate email address: invalid format"));
    if (password.size() < 8)
      return sendError(res, authError(422, "weak_password", "Password should be at least 8 characters."));
    if (password.size() > 1024) return sendError(res, authError(422, "weak_password", "Password is too long."));
    // The metadata is copied into the access token's claims by issueSession, so its size adds to
    // the Authorization header of later requests.
    if (dump(metadata).size() > 16384)
      return sendError(res, authError(400, "validation_failed", "User metadata is too large."));
    // Hashed before a connection is taken, so the work does not occupy one of the 8 in the admin
    // pool.
    std::string hash = hashPassword(password);
    auto conn = admin->acquire();
    // The insert itself decides whether the address is free: of two sign-ups at once, one gets an
    // id back and the other no row. A SELECT beforehand would leave a gap between check and
    // insert.
    auto inserted = conn->exec(
        "INSERT INTO auth.users (email, password_hash, user_metadata, email_confirmed_at)"
        " VALUES ($1, $2, $3::jsonb, CASE WHEN $4 = 'yes' THEN NULL ELSE now() END)"
        " ON CONFLICT (email) DO NOTHING RETURNING id",
        {email, hash, dump(metadata), options.confirmEmail ? "yes" : "no"});
    if (inserted.rows() == 0)
      return sendError(res, authError(422, "user_already_exists", "User already registered"));
    std::string userId = inserted.value(0, 0);
    if (options.confirmEmail) return sendJson(res, 200, userJson(*conn, userId));
    sendJson(res, 200, newSession(*conn, userId));
  }

  void token(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return sendError(res, authError(400, "bad_json", "Could not parse request body as JSON"));
    std::string grant = req.get_param_value("grant_type");
    auto conn = admin->acquire();
    if (grant == "password") {
      std::string email = lower(trim(body.value("email", "")));
      std::string password = body.contains("password") && body["password"].is_string() ? body["password"].get<std::string>() : "";
      auto found = conn->exec(
          "SELECT id, password_hash, email_confirmed_at IS NOT NULL FROM auth.users WHERE email = $1", {email});
      // An unknown address costs the same hashing time as a wrong password, so answers do not tell them apart.
      static const std::string decoy = hashPassword(randomToken(16));
      // checkPassword stands first, so it runs even without a row; the row test then keeps a match
      // with the decoy from counting.
      bool match = checkPassword(password, found.rows() ? found.value(0, 1) : decoy) && found.rows() > 0;
      if (!match) return sendError(res, authError(400, "invalid_credentials", "Invalid login credentials"));
      // Told only after the right password, so others get the same answer as for wrong
      // credentials.
      if (found.value(0, 2) != "t") return sendError(res, authError(400, "email_not_confirmed", "Email not confirmed"));
      return sendJson(res, 200, newSession(*conn, found.value(0, 0)));
    }
    if (grant == "refresh_token") {
      std::string refresh = body.value("refresh_token", "");
      conn->script("BEGIN");
      // FOR UPDATE makes a second request with the same token wait; once the first commits, it
      // reads revoked as true and takes the branch for a used token.
      auto used = conn->exec(
          "SELECT t.session_id, s.user_id, t.revoked FROM auth.refresh_tokens t JOIN auth.sessions s"
          " ON s.id = t.session_id WHERE t.token_hash = $1 FOR UPDATE OF t",
          {sha256Hex(refresh)});
      if (used.rows() == 0) {
        conn->script("ROLLBACK");
        return sendError(res, authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"));
      }
      std::string sessionId = used.value(0, 0), userId = used.value(0, 1);
      if (used.value(0, 2) == "t") {
        // A token used twice may have been stolen: the whole session ends.
        conn->exec("DELETE FROM auth.sessions WHERE id = $1", {sessionId});
        // The answer is an error, yet this must commit, or the Lease would roll the deletion back.
        conn->script("COMMIT");
        return sendError(res, authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"));
      }
      // Revoking the old token and storing the new one share a transaction, so a failure in
      // between leaves the old one usable.
      conn->exec("UPDATE auth.refresh_tokens SET revoked = true WHERE token_hash = $1", {sha256Hex(refresh)});
      Json answer = issueSession(*conn, userId, sessionId);
      conn->script("COMMIT");
      return sendJson(res, 200, answer);
    }
    sendError(res, authError(400, "validation_failed", "Unsupported grant type"));
  }

  // The caller of /user and /logout, whose session must still exist.
  std::optional<Caller> sessionCaller(const httplib::Request& req, httplib::Response& res, PgConnection& conn) {
    // An empty result means the error answer has been written, so callers just return.
    auto caller = callerOf(req, false);
    if (auto* error = std::get_if<ApiError>(&caller)) {
      sendError(res, *error);
      return std::nullopt;
    }
    Caller c = std::get<Caller>(caller);
    // The ids are compared as text, so a claim that is no valid id matches nothing instead of
    // raising a cast error.
    auto alive = conn.exec("SELECT 1 FROM auth.sessions WHERE id::text = $1 AND user_id::text = $2",
                           {c.sessionId, c.userId});
    if (alive.rows() == 0) {
      sendError(res, authError(403, "session_not_found", "Session from session_id claim in JWT does not exist"));
      return std::nullopt;
    }
    return c;
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    auto conn = admin->acquire();
    // Uses callerOf, not sessionCaller, so logging out of a session that is already gone still
    // answers 204.
    auto caller = callerOf(req, false);
    if (auto* error = std::get_if<ApiError>(&caller)) return sendError(res, *error);
    Caller c = std::get<Caller>(caller);
    // A missing or unknown scope falls to the last branch, which deletes all of the user's
    // sessions.
    std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
    if (scope == "local")
      conn->exec("DELETE FROM auth.sessions WHERE id::text = $1 AND user_id::text = $2", {c.sessionId, c.userId});
    else if (scope == "others")
      conn->exec("DELETE FROM auth.sessions WHERE id::text <> $1 AND user_id::text = $2", {c.sessionId, c.userId});
    else
      conn->exec("DELETE FROM auth.sessions WHERE user_id::text = $1", {c.userId});
    res.status = 204;
  }

  void getUser(const httplib::Request& req, httplib::Response& res) {
    auto conn = admin->acquire();
    auto caller = sessionCaller(req, res, *conn);
    if (!caller) return;
    sendJson(res, 200, userJson(*conn, caller->userId));
  }

  void updateUser(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return sendError(res, authError(400, "bad_json", "Could not parse request body as JSON"));
    auto conn = admin->acquire();
    auto caller = sessionCaller(req, res, *conn);
    if (!caller) return;
    if (body.contains("data")) {
      if (!body["data"].is_object()) return sendError(res, authError(400, "validation_failed", "data must be an object"));
      // A shallow merge: a key given as null is removed.
      conn->exec(
          "UPDATE auth.users SET user_metadata = (SELECT coalesce(jsonb_object_agg(key, value), '{}'::jsonb)"
          " FROM jsonb_each(user_metadata || $2::jsonb) WHERE value <> 'null'::jsonb), updated_at = now()"
          " WHERE id::text = $1",
          {caller->userId, dump(body["data"])});
    }
    if (body.contains("password")) {
      std::string password = body["password"].is_string() ? body["password"].get<std::string>() : "";
      if (password.size() < 8)
        return sendError(res, authError(422, "weak_password", "Password should be at least 8 characters."));
      conn->exec("UPDATE auth.users SET password_hash = $2, updated_at = now() WHERE id::text = $1",
                 {caller->userId, hashPassword(password)});
    }
    sendJson(res, 200, userJson(*conn, caller->userId));
  }

  // --- data API -----------------------------------------------------------------------------------------

  // "col=op.value" filters of the query, as SQL with parameters appended to `params`.
  std::string filters(const std::string& table, const httplib::Request& req, Params& params, const std::string& alias) {
    static const std::set<std::string> reserved = {"select", "order", "limit", "offset", "on_conflict", "columns"};
    static const std::map<std::string, std::string> ops = {{"eq", "="},  {"neq", "<>"}, {"gt", ">"},
                                                           {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};
    const auto& cols = columns.at(table);
    std::string sql;
    for (const auto& [name, value] : req.params) {
      if (reserved.count(name)) continue;
      // The name is checked before quoteIdent puts it into SQL, since a parameter cannot stand for
      // a column.
      if (!cols.count(name)) throw restError(400, "42703", "column " + table + "." + name + " does not exist");
      std::string column = alias + "." + quoteIdent(name);
      // Splits at the first dot, so "eq.1.5" keeps 1.5 as its operand. A value without a dot has
      // an empty operand.
      size_t dot = value.find('.');
      std::string op = value.substr(0, dot);
      std::string operand = dot == std::string::npos ? "" : value.substr(dot + 1);
      std::string clause;
      if (ops.count(op)) {
        // The number is the position after the push: with one parameter already present, n=gte.10
        // becomes t."n" >= $2.
        params.push_back(operand);
        clause = column + " " + ops.at(op) + " $" + std::to_string(params.size());
      } else if (op == "is" && (operand == "null" || operand == "true" || operand == "false")) {
        // The operand is spliced in as text, which is why the condition admits just these three
        // words.
        clause = column + " IS " + lower(operand);
      } else if (op == "in" && operand.size() >= 2 && operand.front() == '(' && operand.back() == ')') {
        // The list travels as one JSON parameter whatever its length: (a,b) becomes ["a","b"]. The
        // column is compared as text because the items are text.
        Json list = Json::array();
        for (auto& item : split(operand.substr(1, operand.size() - 2), ',')) list.push_back(item);
        params.push_back(dump(list));
        clause = column + "::text = ANY (SELECT jsonb_array_elements_text($" + std::to_string(params.size()) + "::jsonb))";
      } else {
        throw restError(400, "PGRST100", "\"failed to parse filter (" + value + ")\"");
      }
      sql += (sql.empty() ? " WHERE " : " AND ") + clause;
    }
    // Without filters the result is empty, and update() and remove() then reach each row that row
    // security allows.
    return sql;
  }

  std::string selectList(const std::string& table, const httplib::Request& req) {
    std::string select = req.has_param("select") ? req.get_param_value("select") : "*";
    if (select == "*" || select.empty()) return "t.*";
    std::string list;
    for (auto& name : split(select, ',')) {
      name = trim(name);
      if (!columns.at(table).count(name)) throw restError(400, "42703", "column " + table + "." + name + " does not exist");
      list += (list.empty() ? "t." : ", t.") + quoteIdent(name);
    }
    return list;
  }

  void read(const std::string& table, const Caller& caller, const httplib::Request& req, httplib::Response& res) {
    Params params;
    // PostgreSQL builds the JSON itself, and the one text value is passed on unparsed. json_agg
    // over no rows is null, so coalesce turns that into an empty array.
    std::string sql = "SELECT coalesce(json_agg(r), '[]')::text FROM (SELECT " + selectList(table, req) +
                      " FROM public." + quoteIdent(table) + " t" + filters(table, req, params, "t");
    if (req.has_param("order")) {
      std::string order;
      for (const auto& item : split(req.get_param_value("order"), ',')) {
        auto parts = split(item, '.');
        if (!columns.at(table).count(parts[0])) throw restError(400, "42703", "column " + table + "." + parts[0] + " does not exist");
        std::string term = "t." + quoteIdent(parts[0]);
        // The words after the column are translated, not copied, so name.desc.nullslast gives
        // t."name" DESC NULLS LAST and an unknown word is refused.
        for (size_t i = 1; i < parts.size(); ++i) {
          if (parts[i] == "asc") term += " ASC";
          else if (parts[i] == "desc") term += " DESC";
          else if (parts[i] == "nullsfirst") term += " NULLS FIRST";
          else if (parts[i] == "nullslast") term += " NULLS LAST";
          else throw restError(400, "PGRST100", "\"failed to parse order (" + item + ")\"");
        }
        order += (order.empty() ? " ORDER BY " : ", ") + term;
      }
      sql += order;
    }
    for (const char* name : {"limit", "offset"}) {
      if (!req.has_param(name)) continue;
      std::string value = req.get_param_value(name);
      // The number goes into the SQL text, so it must be 1 to 9 digits and nothing else; 999999999
      // still fits a 32-bit integer.
      if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        throw restError(400, "PGRST100", std::string("\"failed to parse ") + name + "\"");
      sql += std::string(" ") + (std::string(name) == "limit" ? "LIMIT " : "OFFSET ") + value;
    }
    // Closes the subquery, so ORDER BY, LIMIT and OFFSET apply to rows before they are gathered
    // into one array.
    sql += ") r";
    std::string rows = asUser(caller, [&](PgConnection& conn) { return conn.exec(sql, params).value(0, 0); });
    res.status = 200;
    res.set_content(rows, "application/json");
  }

  // The columns a write names: the union of the keys of the given rows, all of them known.
  std::vector<std::string> writtenColumns(const std::string& table, const Json& rows) {
    // [{"b":1},{"a":2,"b":3}] gives a and b. A row without one of the names gets null in that
    // column, as the insert lists the column for the whole batch.
    std::set<std::string> names;
    for (const auto& row : rows) {
      if (!row.is_object()) throw restError(400, "PGRST102", "All object keys must match");
      for (const auto& item : row.items()) {
        if (!columns.at(table).count(item.key()))
          throw restError(400, "PGRST204", "Could not find the '" + item.key() + "' column of '" + table + "' in the schema cache");
        // These two may be sent but are not returned: write() and update() handle user_id
        // themselves, and a client's server_updated_at is dropped.
        if (item.key() != "user_id" && item.key() != "server_updated_at") names.insert(item.key());
      }
    }
    return {names.begin(), names.end()};
  }

  void write(const std::string& table, const Caller& caller, const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_object()) body = Json::array({body});
    if (!body.is_array()) throw restError(400, "PGRST102", "Empty or invalid json");
    std::string prefer = req.get_header_value("Prefer");
    bool representation = prefer.find("return=representation") != std::string::npos;
    if (body.empty()) {
      res.status = 201;
      if (representation) res.set_content("[]", "application/json");
      return;
    }
    auto names = writtenColumns(table, body);
    // A row without user_id becomes the caller's. A given one is kept, and row security judges it.
    std::string cols = "user_id", values = "coalesce(r.user_id, auth.uid())";
    for (const auto& n : names) {
      cols += ", " + quoteIdent(n);
      values += ", r." + quoteIdent(n);
    }
    // jsonb_populate_recordset turns the array into typed rows of the table, so one $1 carries the
    // batch and PostgreSQL does the conversions.
    std::string sql = "WITH w AS (INSERT INTO public." + quoteIdent(table) + " AS t (" + cols + ") SELECT " + values +
                      " FROM jsonb_populate_recordset(NULL::public." + quoteIdent(table) + ", $1::jsonb) r";
    if (req.has_param("on_conflict")) {
      std::string target;
      std::set<std::string> keys;
      for (auto& n : split(req.get_param_value("on_conflict"), ',')) {
        n = trim(n);
        if (!columns.at(table).count(n)) throw restError(400, "42703", "column " + table + "." + n + " does not exist");
        keys.insert(n);
        target += (target.empty() ? "" : ", ") + quoteIdent(n);
      }
      sql += " ON CONFLICT (" + target + ")";
      std::string sets;
      // Conflict columns are equal in both rows and need no update. Keys user_id and a with names
      // a, b, c give "b" = excluded."b", "c" = excluded."c".
      for (const auto& n : names)
        if (!keys.count(n)) sets += (sets.empty() ? "" : ", ") + quoteIdent(n) + " = excluded." + quoteIdent(n);
      // With only conflict columns written nothing is left to set, and DO UPDATE SET without a
      // column is not valid SQL.
      if (prefer.find("resolution=ignore-duplicates") != std::string::npos || sets.empty())
        sql += " DO NOTHING";
      else
        sql += " DO UPDATE SET " + sets;
    }
    // RETURNING skips rows that DO NOTHING passed over, so they are missing from the
    // representation.
    sql += " RETURNING t.*) SELECT coalesce(json_agg(w), '[]')::text FROM w";
    std::string rows = asUser(caller, [&](PgConnection& conn) { return conn.exec(sql, {dump(body)}).value(0, 0); });
    res.status = 201;
    if (representation) res.set_content(rows, "application/json");
  }

  void update(const std::string& table, const Caller& caller, const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) throw restError(400, "PGRST102", "Empty or invalid json");
    auto names = writtenColumns(table, Json::array({body}));
    // writtenColumns left user_id out, so a change of owner is put back in here; row security
    // decides whether it stands.
    if (body.contains("user_id")) names.push_back("user_id");
    if (names.empty()) throw restError(400, "PGRST102", "Empty or invalid json");
    // The body has to be the first parameter, because the statement names it $1 and filters()
    // numbers its own from $2.
    Params params{dump(body)};
    std::string sets;
    for (const auto& n : names) sets += (sets.empty() ? "" : ", ") + quoteIdent(n) + " = r." + quoteIdent(n);
    std::string sql = "WITH w AS (UPDATE public." + quoteIdent(table) + " AS t SET " + sets +
                      " FROM jsonb_populate_record(NULL::public." + quoteIdent(table) + ", $1::jsonb) r" +
                      filters(table, req, params, "t") + " RETURNING t.*) SELECT coalesce(json_agg(w), '[]')::text FROM w";
    std::string rows = asUser(caller, [&](PgConnection& conn) { return conn.exec(sql, params).value(0, 0); });
    bool representation = req.get_header_value("Prefer").find("return=representation") != std::string::npos;
    res.status = representation ? 200 : 204;
    if (representation) res.set_content(rows, "application/json");
  }

  void remove(const std::string& table, const Caller& caller, const httplib::Request& req, httplib::Response& res) {
    Params params;
    std::string sql = "WITH w AS (DELETE FROM public." + quoteIdent(table) + " AS t" + filters(table, req, params, "t") +
                      " RETURNING t.*) SELECT coalesce(json_agg(w), '[]')::text FROM w";
    std::string rows = asUser(caller, [&](PgConnection& conn) { return conn.exec(sql, params).value(0, 0); });
    bool representation = req.get_header_value("Prefer").find("return=representation") != std::string::npos;
    res.status = representation ? 200 : 204;
    if (representation) res.set_content(rows, "application/json");
  }

  void procedure(const std::string& name, const Caller& caller, const httplib::Request& req, httplib::Response& res) {
    // An empty body counts as no arguments, which suits apply_stats_reset; merge_pages_read still
    // asks for `rows`.
    Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (!body.is_object()) throw restError(400, "PGRST102", "Empty or invalid json");
    if (name == "merge_pages_read") {
      if (!body.contains("rows") || !body["rows"].is_array())
        throw restError(404, "PGRST202", "Could not find the function public.merge_pages_read without parameters");
      // The SQL text is fixed per procedure, so the name from the URL never enters it. rows() is
      // returned because asUser needs a value.
      asUser(caller, [&](PgConnection& conn) { return conn.exec("SELECT public.merge_pages_read($1::jsonb)", {dump(body["rows"])}).rows(); });
    } else if (name == "apply_stats_reset") {
      asUser(caller, [&](PgConnection& conn) { return conn.exec("SELECT public.apply_stats_reset()").rows(); });
    } else {
      throw restError(404, "PGRST202", "Could not find the function public." + name + " in the schema cache");
    }
    res.status = 204;
  }

  // Answers a data API request, turning failures into the API's error bodies.
  template <typename Work>
  void rest(const httplib::Request& req, httplib::Response& res, Work work) {
    // Key first, then token, then the work. The answer has already been written when apiKeyOk
    // returns false.
    if (!apiKeyOk(req, res)) return;
    auto caller = callerOf(req, true);
    if (auto* error = std::get_if<ApiError>(&caller)) {
      res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      return sendError(res, *error);
    }
    try {
      work(std::get<Caller>(caller));
    } catch (const ApiError& error) {
      // Takes what filters(), selectList() and the write methods throw; exceptions other than the
      // two kinds caught here pass on to guarded().
      sendError(res, error);
    } catch (const PgError& error) {
      int status = statusFor(error.sqlState);
      if (status >= 500) std::cerr << "tomelin-cloud: database error " << error.sqlState << ": " << error.what() << "\n";
      sendError(res, restError(status, error.sqlState, error.what(), error.detail));
    }
  }

  // --- storage ------------------------------------------------------------------------------------------

  void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
              const Caller& caller, const std::string& name) {
    if (!validObjectName(name)) return sendError(res, storageError(400, "InvalidKey", "Invalid key: " + name));
    std::string length = req.get_header_value("Content-Length");
    auto tooLarge = [&] {
      sendError(res, {413, Json{{"statusCode", "413"}, {"code", "EntityTooLarge"}, {"error", "Payload too large"},
                               {"message", "The object exceeded the maximum allowed size"}}});
    };
    // Refuses early on the announced length. The count below is still needed, since a chunked body
    // has no such header.
    if (!length.empty() && std::strtoll(length.c_str(), nullptr, 10) > fileSizeLimit) return tooLarge();
    // A random name keeps uploads to the same object apart, and the shared folder lets the later
    // rename work within one file system.
    fs::path temp = objectsFolder / ("upload-" + randomToken(12));
    int64_t size = 0;
    bool over = false, written = true, whole = false;
    {
      std::ofstream out(temp, std::ios::binary);
      whole = reader([&](const char* data, size_t n) {
        size += static_cast<int64_t>(n);
        // Tested before writing: with a limit of 100, pieces of 60 and 50 bytes make 110, and the
        // second is not written. Returning false ends the transfer.
        if (size > fileSizeLimit) {
          over = true;
          return false;
        }
        out.write(data, static_cast<std::streamsize>(n));
        written = static_cast<bool>(out);
        return written;
      });
      // Closed by hand so that an error while flushing the last bytes shows in `written`.
      out.close();
      written = written && static_cast<bool>(out);
    }
    // Only a whole body becomes the object: a connection that ended half-way keeps what was stored before.
    if (over || !written || !whole) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      // Going over the limit or failing to write also makes `whole` false, so these two are tested
      // first to give the real cause.
      if (over) return tooLarge();
      if (!written) return sendError(res, storageError(500, "InternalError", "The object could not be stored"));
      return sendError(res, storageError(400, "InvalidRequest", "The upload ended before the whole object arrived"));
    }
    bool upsert = lower(req.get_header_value("x-upsert")) == "true";
    std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "application/octet-stream";
    try {
      std::string id = asUser(caller, [&](PgConnection& conn) {
        std::string sql =
            "INSERT INTO storage.objects AS o (bucket_id, name, owner, size, content_type)"
            " VALUES ('books', $1, auth.uid(), $2, $3) ON CONFLICT (bucket_id, name) ";
        sql += upsert ? "DO UPDATE SET size = excluded.size, content_type = excluded.content_type, updated_at = now()"
                      : "DO NOTHING";
        // DO NOTHING returns no row for a taken name, which is how a duplicate is told. DO UPDATE
        // returns the existing id, so the rename below replaces the earlier file.
        auto r = conn.exec(sql + " RETURNING id", {name, std::to_string(size), type});
        if (r.rows() == 0) throw storageError(409, "Duplicate", "The resource already exists");
        std::string objectId = r.value(0, 0);
        // Moved inside the transaction, so a failed rename throws and takes the new row back.
        // Files are named by the object's id, not by the client's name.
        fs::rename(temp, objectsFolder / objectId);
        return objectId;
      });
      sendJson(res, 200, Json{{"Key", "books/" + name}, {"Id", id}, {"id", id}});
    } catch (...) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw;
    }
  }

  void download(httplib::Response& res, const Caller& caller, const std::string& name) {
    auto found = asUser(caller, [&](PgConnection& conn) {
      // An object that row security hides looks like a missing one, so both answer 404.
      auto r = conn.exec("SELECT id, content_type FROM storage.objects WHERE bucket_id = 'books' AND name = $1", {name});
      return r.rows() ? std::optional(std::pair(r.value(0, 0), r.value(0, 1))) : std::nullopt;
    });
    if (!found) return sendError(res, storageError(404, "not_found", "Object not found"));
    // Shared, because the content provider below runs after this method has returned and needs the
    // open file.
    auto in = std::make_shared<std::ifstream>(objectsFolder / found->first, std::ios::binary);
    if (!*in) return sendError(res, storageError(404, "not_found", "Object not found"));
    in->seekg(0, std::ios::end);
    size_t size = static_cast<size_t>(in->tellg());
    in->seekg(0);
    res.status = 200;
    res.set_content_provider(size, found->second, [in](size_t offset, size_t length, httplib::DataSink& sink) {
      // Sends at most 256 KiB a call and is called again for the rest: 600 KiB go out as 256, 256
      // and 88. The seek puts the file at the offset asked for, whatever was read before.
      std::vector<char> buffer(std::min<size_t>(length, 256 * 1024));
      in->seekg(static_cast<std::streamoff>(offset));
      in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      if (in->gcount() <= 0) return false;
      sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
      return true;
    });
  }

  // Removes the named objects the caller owns; answers the names removed.
  Json removeObjects(const Caller& caller, const std::vector<std::string>& names) {
    Json removed = Json::array();
    // The rows are deleted and committed first and the files afterwards, so a stop in between
    // leaves a file without a row, not a row without its file. Names that match nothing are left
    // out of the answer.
    auto ids = asUser(caller, [&](PgConnection& conn) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& name : names) {
        auto r = conn.exec("DELETE FROM storage.objects WHERE bucket_id = 'books' AND name = $1 RETURNING id", {name});
        if (r.rows()) out.emplace_back(r.value(0, 0), name);
      }
      return out;
    });
    for (const auto& [id, name] : ids) {
      std::error_code ignored;
      fs::remove(objectsFolder / id, ignored);
      removed.push_back(Json{{"name", name}, {"bucket_id", "books"}, {"id", id}});
    }
    return removed;
  }

  template <typename Work>
  void storage(const httplib::Request& req, httplib::Response& res, Work work) {
    if (!apiKeyOk(req, res)) return;
    auto caller = callerOf(req, false);
    if (std::get_if<ApiError>(&caller)) return sendError(res, storageError(401, "Unauthorized", "Invalid JWT"));
    try {
      work(std::get<Caller>(caller));
    } catch (const ApiError& error) {
      sendError(res, error);
    } catch (const PgError& error) {
      if (error.sqlState == "42501")
        return sendError(res, storageError(403, "Unauthorized", "new row violates row-level security policy"));
      if (statusFor(error.sqlState) >= 500) std::cerr << "tomelin-cloud: database error " << error.sqlState << ": " << error.what() << "\n";
      sendError(res, storageError(statusFor(error.sqlState), "Error", error.what()));
    }
  }

  // --- the `ai` function --------------------------------------------------------------------------------

  static ApiError aiError(int status, const std::string& type, const std::string& message) {
    return {status, Json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}};
  }

  bool withinAiLimit(const std::string& userId) {
    // The window slides with each call. With a limit of 2 and calls at 0 and 10000 ms, one at
    // 59999 is refused; at 60000 the first has left the window and the call passes. Refused calls
    // are not recorded.
    int64_t now = clock.monotonicMs();
    std::lock_guard lock(aiMutex);
    auto& calls = aiCalls[userId];
    while (!calls.empty() && calls.front() <= now - 60000) calls.pop_front();
    if (static_cast<int>(calls.size()) >= options.aiRequestsPerMinute) return false;
    calls.push_back(now);
    return true;
  }

  // The scripted model: the first answer of the script whose `match` occurs in the request (or that has
  // none) and that has uses left. The script is read at each request, so it can change while serving.
  ApiError scripted(const Json& request) {
    std::ifstream in(options.aiScriptFile);
    // A missing or unreadable file gives null and broken JSON a discarded value; neither is an
    // array, so both end in the error below.
    Json script = in ? Json::parse(in, nullptr, false) : Json();
    if (script.is_object()) script = script.value("answers", Json::array());
    if (!script.is_array()) return aiError(500, "api_error", "The scripted model's file is not a list of answers");
    std::string haystack = dump(request.value("system", Json())) + dump(request.value("messages", Json()));
    static std::mutex usesMutex;
    static std::map<std::string, int> uses;
    {
      std::lock_guard lock(usesMutex);
      std::ofstream received(options.aiScriptFile.string() + ".received", std::ios::app);
      received << dump(request) << "\n";
    }
    for (size_t i = 0; i < script.size(); ++i) {
      const Json& answer = script[i];
      std::string match = answer.value("match", "");
      if (!match.empty() && haystack.find(match) == std::string::npos) continue;
      if (answer.contains("times")) {
        std::lock_guard lock(usesMutex);
        // Uses are counted per answer text for the life of the process, so two identical answers
        // share a count and an edited one starts at 0. With times 2 the third request moves on to
        // later answers.
        std::string key = dump(answer);
        if (uses[key] >= answer["times"].get<int>()) continue;
        ++uses[key];
      }
      int status = answer.value("status", 200);
      if (answer.contains("error")) return {status, Json{{"type", "error"}, {"error", answer["error"]}}};
      std::string text = answer.contains("json") ? dump(answer["json"]) : answer.value("text", "");
      // The token counts are an estimate of four bytes a token: 400 bytes give 100.
      return {status, Json{{"id", "msg_" + randomToken(12)},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"model", request.value("model", "")},
                           {"content", Json::array({{{"type", "text"}, {"text", text}}})},
                           {"stop_reason", answer.value("stop_reason", "end_turn")},
                           {"stop_sequence", nullptr},
                           {"usage", {{"input_tokens", haystack.size() / 4}, {"output_tokens", text.size() / 4}}}}};
    }
    return aiError(500, "api_error", "The scripted model has no answer for this request");
  }

  void ai(const httplib::Request& req, httplib::Response& res) {
    auto caller = callerOf(req, false);
    if (std::get_if<ApiError>(&caller)) return sendJson(res, 401, Json{{"code", 401}, {"message", "Invalid JWT"}});
    const Caller& c = std::get<Caller>(caller);
    Json request = Json::parse(req.body, nullptr, false);
    if (!request.is_object() || !request.contains("messages"))
      return sendError(res, aiError(400, "invalid_request_error", "messages: Field required"));
    if (options.aiScriptFile.empty() && aiKey.empty())
      return sendError(res, aiError(503, "tomely_not_set_up",
                                    "The AI features are not set up on this Tomelin server yet."));
    // Counted after the checks above, so a malformed request uses up nothing. Scripted answers
    // count as well.
    if (!withinAiLimit(c.userId)) {
      res.set_header("retry-after", "20");
      return sendError(res, aiError(429, "rate_limit_error", "Too many AI requests from this account; wait a minute."));
    }
    // A script takes precedence over a key. sendError also carries the successful answers, as it
    // just writes status and body.
    if (!options.aiScriptFile.empty()) return sendError(res, scripted(request));
    net::HttpRequest forward;
    forward.method = "POST";
    forward.url = net::joinUrl(options.aiUrl, "/v1/messages");
    std::string version = req.get_header_value("anthropic-version");
    forward.headers = {{"x-api-key", aiKey},
                       {"anthropic-version", version.empty() ? "2023-06-01" : version},
                       {"content-type", "application/json"}};
    forward.body = req.body;
    forward.timeoutMs = 600000;
    net::HttpResponse answer = upstream.send(forward);
    // Just a failed transfer becomes 502; an error status from the upstream service goes back to
    // the client unchanged.
    if (!answer.error.empty() || answer.status == 0)
      return sendError(res, aiError(502, "api_error", "Claude could not be reached from the Tomelin server."));
    res.status = answer.status;
    for (const char* name : {"retry-after", "x-should-retry", "request-id"})
      if (answer.headers.count(name)) res.set_header(name, answer.headers.at(name));
    res.set_content(answer.body, "application/json");
  }

  // --- routes -------------------------------------------------------------------------------------------

  void routes() {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    auto guarded = [this](auto handler) {
      // `handler` is captured by value because the HTTP server keeps the function long after
      // routes() has returned.
      return [this, handler](Req req, Res res) {
        try {
          handler(req, res);
        } catch (const PgError& error) {
          // PgError derives from std::runtime_error, so its clause must stand before the general
          // one. Clients get a fixed text; the details go to the log.
          std::cerr << "tomelin-cloud: database error " << error.sqlState << ": " << error.what() << "\n";
          sendJson(res, statusFor(error.sqlState) >= 500 ? 503 : 500, Json{{"code", 500}, {"msg", "Database error"}});
        } catch (const std::exception& error) {
          std::cerr << "tomelin-cloud: " << error.what() << "\n";
          sendJson(res, 500, Json{{"code", 500}, {"msg", "Internal error"}});
        }
      };
    };
    auto withKey = [this](auto handler) {
      return [this, handler](Req req, Res res) {
        if (apiKeyOk(req, res)) handler(req, res);
      };
    };
    http.Post("/auth/v1/signup", guarded(withKey([this](Req q, Res s) { signUp(q, s); })));
    http.Post("/auth/v1/token", guarded(withKey([this](Req q, Res s) { token(q, s); })));
    http.Post("/auth/v1/logout", guarded(withKey([this](Req q, Res s) { logout(q, s); })));
    http.Get("/auth/v1/user", guarded(withKey([this](Req q, Res s) { getUser(q, s); })));
    http.Put("/auth/v1/user", guarded(withKey([this](Req q, Res s) { updateUser(q, s); })));

    auto table = [this](Req req) {
      std::string name = req.matches[1];
      // Throws an ApiError, so it has to be called inside the work given to rest(), as tableRoute
      // does.
      if (!kTables.count(name)) throw restError(404, "42P01", "relation \"public." + name + "\" does not exist");
      return name;
    };
    auto tableRoute = [this, table, guarded](auto method) {
      return guarded([this, table, method](Req req, Res res) {
        rest(req, res, [&](const Caller& caller) { (this->*method)(table(req), caller, req, res); });
      });
    };
    // The slash in rpc/ is outside the table patterns' character set, so these paths never match a
    // table route.
    http.Post(R"(/rest/v1/rpc/([A-Za-z0-9_]+))", guarded([this](Req req, Res res) {
      rest(req, res, [&](const Caller& caller) { procedure(req.matches[1], caller, req, res); });
    }));
    http.Get(R"(/rest/v1/([A-Za-z0-9_]+))", tableRoute(&State::read));
    http.Post(R"(/rest/v1/([A-Za-z0-9_]+))", tableRoute(&State::write));
    http.Patch(R"(/rest/v1/([A-Za-z0-9_]+))", tableRoute(&State::update));
    http.Delete(R"(/rest/v1/([A-Za-z0-9_]+))", tableRoute(&State::remove));

    // Taking a ContentReader makes the HTTP library hand over the body in pieces. The inner
    // lambdas capture by reference, which holds because the guarded handler is called at once.
    auto uploadRoute = [this, guarded](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      guarded([&](Req q, Res s) {
        storage(q, s, [&](const Caller& caller) { upload(q, s, reader, caller, q.matches[1]); });
      })(req, res);
    };
    http.Post(R"(/storage/v1/object/books/(.+))", uploadRoute);
    http.Put(R"(/storage/v1/object/books/(.+))", uploadRoute);
    // (?:...) does not capture, so matches[1] is the object name with or without the
    // authenticated/ part.
    http.Get(R"(/storage/v1/object/(?:authenticated/)?books/(.+))", guarded([this](Req req, Res res) {
      storage(req, res, [&](const Caller& caller) { download(res, caller, req.matches[1]); });
    }));
    http.Delete(R"(/storage/v1/object/books/(.+))", guarded([this](Req req, Res res) {
      storage(req, res, [&](const Caller& caller) {
        Json removed = removeObjects(caller, {req.matches[1]});
        if (removed.empty()) return sendError(res, storageError(404, "not_found", "Object not found"));
        sendJson(res, 200, Json{{"message", "Successfully deleted"}});
      });
    }));
    http.Delete("/storage/v1/object/books", guarded([this](Req req, Res res) {
      storage(req, res, [&](const Caller& caller) {
        Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
          throw storageError(400, "InvalidRequest", "prefixes must be a list of object names");
        std::vector<std::string> names;
        for (const auto& p : body["prefixes"])
          if (p.is_string()) names.push_back(p.get<std::string>());
        sendJson(res, 200, removeObjects(caller, names));
      });
    }));
    http.Post("/functions/v1/ai/v1/messages", guarded([this](Req q, Res s) { ai(q, s); }));
    // Runs for error statuses, including paths without a route; a body set by a handler is kept.
    http.set_error_handler([](Req, Res res) {
      if (res.body.empty()) res.set_content(dump(Json{{"message", "Not found"}}), "application/json");
    });
  }
};

Server::Server(ServerOptions options) : state_(std::make_unique<State>()) { state_->options = std::move(options); }

Server::~Server() { stop(); }

void Server::start() {
  // sodium_init returns 1 when it has run before, so just a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  State& s = *state_;
  fs::path data = fs::absolute(s.options.dataFolder);
  fs::create_directories(data);
  // PostgreSQL's own user must pass through this folder to reach its cluster, and no further.
  if (geteuid() == 0) fs::permissions(data, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                                      fs::perm_options::replace);
  // Both values are reused at the next start. With a new jwt-secret, tokens already handed out
  // would fail the signature check.
  s.jwtSecret = secretFile(data / "jwt-secret", "", 48);
  s.publishableKey = secretFile(data / "publishable-key", "sb_publishable_", 24);
  if (!s.options.aiKeyFile.empty()) {
    std::ifstream in(s.options.aiKeyFile);
    if (!in) throw std::runtime_error("Could not read the AI key file " + s.options.aiKeyFile.string());
    std::getline(in, s.aiKey);
    s.aiKey = trim(s.aiKey);
    if (s.aiKey.empty()) throw std::runtime_error("The AI key file " + s.options.aiKeyFile.string() + " is empty");
  }
  s.objectsFolder = data / "storage";
  fs::create_directories(s.objectsFolder);
  fs::permissions(s.objectsFolder, fs::perms::owner_all, fs::perm_options::replace);

  s.cluster = std::make_unique<Cluster>(data / "pg", s.options.postgresUser);
  s.cluster->ensureRunning();
  s.admin = std::make_unique<PgPool>(s.cluster->conninfo(kSuperuser), 8);
  {
    auto conn = s.admin->acquire();
    // The script runs at each start, in one transaction, so a failing statement leaves the
    // previous schema in place. The advisory lock makes servers starting on the same cluster take
    // turns, and COMMIT releases it.
    conn->script("BEGIN; SELECT pg_advisory_xact_lock(7321); " + std::string(kSchemaSql) + "; COMMIT");
    // Tests whether a limit was given, not its value. Without one the stored limit stays in force.
    if (s.options.fileSizeLimit)
      conn->exec("UPDATE storage.buckets SET file_size_limit = $1 WHERE id = 'books'",
                 {std::to_string(*s.options.fileSizeLimit)});
    s.fileSizeLimit = std::stoll(conn->exec("SELECT file_size_limit FROM storage.buckets WHERE id = 'books'").value(0, 0));
    auto cols = conn->exec(
        "SELECT table_name, column_name, data_type FROM information_schema.columns WHERE table_schema = 'public'");
    for (int i = 0; i < cols.rows(); ++i) s.columns[cols.value(i, 0)][cols.value(i, 1)] = cols.value(i, 2);
  }
  s.users = std::make_unique<PgPool>(s.cluster->conninfo("authenticator"), s.options.connections);

  size_t workers = s.options.workers;
  s.http.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // 1 MiB above the file limit (1 << 20 is 1048576 bytes), so a body slightly over it still
  // reaches upload(), which answers with the storage error.
  s.http.set_payload_max_length(static_cast<size_t>(s.fileSizeLimit) + (1 << 20));
  s.http.set_keep_alive_max_count(1000);
  // The HTTP library is a shared build that listens with a queue of 5 waiting connections: when many
  // clients connect at once, the kernel drops the rest, which then wait a second to retry or fail on their
  // first read. The listening socket is caught as it is made and given a longer queue once bound.
  int listening = -1;
  // Replaces the library's own callback, so the default options are applied by hand. It captures a
  // local variable and is used while the socket is bound below, before start() returns.
  s.http.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  // The HTTP library answers with brotli at its slowest setting whenever a client accepts it, which costs
  // many times what the query does (a sync's pulls spent most of their time compressing). Like the hosted
  // backend's gateway, this server compresses with gzip only: other encodings are taken out of the offer.
  s.http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The request object is the library's own, not const; only the handlers see it as const.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    auto offer = headers.find("Accept-Encoding");
    if (offer != headers.end()) {
      // Read before the erase, which makes `offer` invalid.
      bool gzip = offer->second.find("gzip") != std::string::npos;
      headers.erase("Accept-Encoding");
      if (gzip) headers.emplace("Accept-Encoding", "gzip");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Every answer carries the server's clock, as the hosted backend's do: a sync compares it with the
  // times this server stamps on rows.
  s.http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[40];
    // The names come from fixed tables because strftime would follow the locale. tm_year counts
    // from 1900, and tm_mon 0 is Jan.
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    res.set_header("Date", date);
  });
  s.routes();
  // Port 0 lets the system choose, and the number then comes from the bind; -1 stands for failure
  // in both cases.
  s.port = s.options.port == 0 ? s.http.bind_to_any_port(s.options.host) : (s.http.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1);
  if (s.port < 0) throw std::runtime_error("Could not listen on " + s.options.host + ":" + std::to_string(s.options.port));
  if (listening < 0 || ::listen(listening, kListenQueue) != 0)
    throw std::runtime_error("Could not listen on " + s.options.host + ":" + std::to_string(s.port));
}

int Server::port() const { return state_->port; }
std::string Server::publishableKey() const { return state_->publishableKey; }

void Server::run() {
  // Set before stopAsked is read, while stop() sets stopAsked before it reads runStarted. Whatever
  // the timing, at least one side sees the other, so a stop is not lost.
  state_->runStarted = true;
  if (!state_->stopAsked) state_->http.listen_after_bind();
  // Ends the wait in stop() when listening failed or was skipped.
  state_->runEnded = true;
}

void Server::stop() {
  if (!state_) return;
  state_->stopAsked = true;
  if (!state_->runStarted) return;  // run() sees the request and does not listen
  while (!state_->http.is_running() && !state_->runEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Reached once the server is running or the run is over; in the first case this closes the
  // listening socket and run() returns.
  state_->http.stop();
}

void confirmEmail(const fs::path& dataFolder, const std::string& email, const std::string& postgresUser) {
  // Uses the cluster of a running server if one answers. Otherwise it starts PostgreSQL for this
  // call, and the destructor stops it; `conn` is declared later, so it closes first.
  Cluster cluster(fs::absolute(dataFolder) / "pg", postgresUser);
  cluster.ensureRunning();
  PgConnection conn(cluster.conninfo(kSuperuser));
  // coalesce keeps the time of an earlier confirmation, and the row still counts as affected. The
  // address is trimmed and lowered as signUp does, or it might not match the stored one.
  auto r = conn.exec("UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()) WHERE email = $1",
                     {lower(trim(email))});
  if (r.affected() == 0) throw std::runtime_error("No account uses " + email);
}

}  // namespace tomelin::cloud
