/*
 * Turns sync operations into HTTP requests for a table API, two remote procedures and a file
 * store, and turns failed answers into typed errors. Each operation builds its path and body,
 * passes through send, which adds the credentials and counts the request, and then through check,
 * which hands a bad answer to fail. There the error text, code and status are read from the body
 * and classifyError picks the kind. Pulls also report the server's clock, and file transfers get a
 * time limit that grows with their size.
 */
#include "core/sync/remote.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

namespace tomelin::sync {

namespace {

std::string lower(std::string text) {
  // The cast matters: tolower is undefined for negative values, which bytes of non-ASCII text can
  // be where char is signed.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool matchesAny(const std::string& text, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return text.find(p) != std::string::npos; });
}

// Object paths travel in the URL: each segment is encoded, the separators kept.
std::string encodePath(const std::string& path) {
  std::string out, segment;
  // The added slash flushes the last segment through the same branch as the others: "user/a b" is
  // encoded as "user" and "a b", joined by a plain slash.
  for (char c : path + "/") {
    if (c != '/') {
      segment += c;
      continue;
    }
    out += (out.empty() ? "" : "/") + net::urlEncode(segment);
    segment.clear();
  }
  return out;
}

}  // namespace

const char* kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::network: return "network";
    case ErrorKind::auth: return "auth";
    case ErrorKind::permanent: return "permanent";
    case ErrorKind::server: return "server";
  }
  return "server";
}

// The order of the tests decides when several fit: a 401 whose message says "timed out" is a
// network error, not an auth one. The fragments are lower case because the message is lowered
// first; the code is compared exactly.
ErrorKind classifyError(int status, const std::string& message, const std::string& code) {
  std::string m = lower(message);
  if (matchesAny(m, {"failed to fetch", "networkerror", "network request failed", "fetch failed", "load failed",
                     "timeout", "timed out", "offline"}))
    return ErrorKind::network;
  if (status == 401 || matchesAny(m, {"jwt", "not authenticated", "invalid claim", "token"}) || code == "PGRST301" ||
      code == "PGRST303")
    return ErrorKind::auth;
  if (status == 413 || matchesAny(m, {"exceeded the maximum", "too large", "payload too large", "entity too large"}))
    return ErrorKind::permanent;
  return ErrorKind::server;
}

std::string conflictTarget(const std::string& table) {
  static const std::map<std::string, std::string> targets = {
      {"books", "user_id,id"},
      {"reading_positions", "user_id,book_id"},
      {"goal_log", "user_id,effective_date"},
      {"settings", "user_id,key"},
      {"shelves", "user_id,id"},
      {"highlights", "user_id,id"},
      {"focus_time", "user_id,local_date,device_id,kind"},
      {"reading_time", "user_id,book_id,local_date,device_id"},
      {"page_time", "user_id,book_id,page,device_id"},
  };
  // A table that is not listed makes at() throw std::out_of_range, not a SyncError, so a newly
  // mirrored table needs an entry here.
  return targets.at(table);
}

// The HTTP client is held by reference and must outlive this object; the token is fixed for its
// lifetime, so a renewed one needs a new Remote.
Remote::Remote(CloudConfig config, net::HttpClient& http, std::string accessToken, std::string userId)
    : config_(std::move(config)), http_(http), token_(std::move(accessToken)), userId_(std::move(userId)) {}

// Returns the answer whatever its status; the callers decide what counts as failure, which is how
// deleteFile can accept a 404.
net::HttpResponse Remote::send(const std::string& method, const std::string& path, const net::QueryParams& query,
                               std::string body, std::vector<std::pair<std::string, std::string>> headers,
                               const Progress& onProgress, int64_t timeoutMs) {
  net::HttpRequest request;
  request.method = method;
  request.url = net::joinUrl(config_.url, path, query);
  request.headers = {{"apikey", config_.key}, {"Authorization", "Bearer " + token_}, {"X-Client-Info", "tomelin"}};
  for (auto& h : headers) request.headers.push_back(std::move(h));
  request.body = std::move(body);
  request.timeoutMs = timeoutMs;
  request.maxBodyBytes = 1024LL * 1024 * 1024;
  if (onProgress) request.onProgress = onProgress;
  // Counted before sending, so requests that fail are included.
  ++requests_;
  return http_.send(request);
}

void Remote::fail(const net::HttpResponse& response) {
  if (response.status == 0) {
    // No answer at all: the connection failed, was cut or timed out.
    throw SyncError(ErrorKind::network, "Failed to fetch (" + response.error + ")");
  }
  std::string message, code;
  int status = response.status;
  // With exceptions off, a body that is not JSON gives a discarded value, which is no object, so
  // such an answer ends in the generic message below.
  Json body = Json::parse(response.body, nullptr, false);
  if (body.is_object()) {
    // The first field holding a non-empty string wins, so "message" hides "error" when both are
    // present.
    for (const char* field : {"message", "msg", "error_description", "error"}) {
      if (body.contains(field) && body[field].is_string() && !body[field].get<std::string>().empty()) {
        message = body[field].get<std::string>();
        break;
      }
    }
    if (body.contains("code") && body["code"].is_string()) code = body["code"].get<std::string>();
    // The file store repeats its own status in the body, and sends "too large" with a plain 400.
    if (body.contains("statusCode")) {
      // The body's status replaces the HTTP one for classification: a 400 carrying "413" becomes
      // permanent instead of server. It may be a number or a string.
      const Json& s = body["statusCode"];
      if (s.is_number_integer()) status = s.get<int>();
      if (s.is_string()) status = std::atoi(s.get<std::string>().c_str());
    }
  }
  if (message.empty()) message = "The server answered with an error (" + std::to_string(response.status) + ").";
  throw SyncError(classifyError(status, message, code), message);
}

void Remote::check(const net::HttpResponse& response) {
  if (!response.ok()) fail(response);
}

void Remote::upsert(const std::string& table, const Json& rows) {
  // This must come before the conflict target is looked up: pages_read has no entry there and
  // would throw.
  if (rows.empty() || table == "pages_read") return;
  check(send("POST", "/rest/v1/" + table, {{"on_conflict", conflictTarget(table)}}, rows.dump(),
             {{"Content-Type", "application/json"}, {"Prefer", "resolution=merge-duplicates,return=minimal"}}));
}

void Remote::mergePagesRead(const Json& rows) {
  check(send("POST", "/rest/v1/rpc/merge_pages_read", {}, Json{{"rows", rows}}.dump(),
             {{"Content-Type", "application/json"}}));
}

void Remote::cleanupStatsReset() {
  check(send("POST", "/rest/v1/rpc/apply_stats_reset", {}, "{}", {{"Content-Type", "application/json"}}));
}

namespace {

// An HTTP date ("Thu, 17 Dec 2026 14:53:26 GMT") in ms since 1970. Read by hand: the C library's
// reading of month names follows the program's locale.
std::optional<int64_t> httpDateMs(const std::string& text) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %n is not among the 7 counted conversions. It is set only once " GMT" has matched, so
  // comparing it with the length rejects both a missing GMT and trailing text.
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d GMT%n", weekday, &day, month, &year, &hour, &minute, &second,
                  &used) != 7 ||
      used != static_cast<int>(text.size()))
    return std::nullopt;
  std::tm parts{};
  // -1 marks a month name that was not recognised; a zeroed field would pass for January.
  parts.tm_mon = -1;
  for (int m = 0; m < 12; ++m)
    if (std::string(month) == months[m]) parts.tm_mon = m;
  if (parts.tm_mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // tm_year counts from 1900, so 2026 is stored as 126.
  parts.tm_year = year - 1900;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
  return static_cast<int64_t>(timegm(&parts)) * 1000;
}

}  // namespace

Remote::PullPage Remote::pull(const std::string& table, const std::optional<std::string>& after, int limit,
                              bool inclusive) {
  net::QueryParams query{{"select", "*"}};
  // With "gt." rows stamped exactly `after` are left out; "gte." reads them again, for a cursor
  // that may have stopped among rows sharing one time.
  if (after) query.emplace_back("server_updated_at", (inclusive ? "gte." : "gt.") + *after);
  // Ascending order makes a limited page hold the oldest matching rows, so the newer ones remain
  // for a later cursor.
  query.emplace_back("order", "server_updated_at.asc");
  query.emplace_back("limit", std::to_string(limit));
  auto response = send("GET", "/rest/v1/" + table, query, "", {});
  check(response);
  Json rows = Json::parse(response.body, nullptr, false);
  // A success status is not enough: a body that is not a JSON array is reported as a server error.
  if (!rows.is_array()) throw SyncError(ErrorKind::server, "The server's answer for " + table + " could not be read.");
  auto date = response.headers.find("date");
  return {std::move(rows), date == response.headers.end() ? std::nullopt : httpDateMs(date->second)};
}

// Only whole 64 KiB blocks add time: 100,000 bytes hold one, giving 61,000 ms. A negative size
// counts as 0.
int64_t transferTimeoutMs(int64_t bytes) {
  return kRequestTimeoutMs + std::max<int64_t>(0, bytes) / (64 * 1024) * 1000;
}

// x-upsert lets a repeated upload replace the object already stored under the path.
void Remote::uploadFile(const std::string& path, const std::string& bytes, const std::string& contentType) {
  int64_t timeout = transferTimeoutMs(static_cast<int64_t>(bytes.size()));
  check(send("POST", "/storage/v1/object/books/" + encodePath(path), {}, bytes,
             {{"Content-Type", contentType}, {"x-upsert", "true"}}, {}, timeout));
}

std::string Remote::downloadFile(const std::string& path, const Progress& onProgress, int64_t expectedBytes) {
  auto response = send("GET", "/storage/v1/object/authenticated/books/" + encodePath(path), {}, "", {}, onProgress,
                       transferTimeoutMs(expectedBytes));
  check(response);
  // An empty object counts as a failed download even when the status is a success.
  if (response.body.empty()) throw SyncError(ErrorKind::server, "Download failed");
  // The move is needed because returning a member of a local would otherwise copy the whole file.
  return std::move(response.body);
}

void Remote::deleteFile(const std::string& path) {
  auto response = send("DELETE", "/storage/v1/object/books/" + encodePath(path), {}, "", {});
  // Another device of the account may have removed the object first: gone is what was asked for.
  if (response.status == 404) return;
  check(response);
}

}  // namespace tomelin::sync
