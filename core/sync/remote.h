// The cloud side of sync as the engine sees it: the table mirror (batch upserts with a conflict target,
// cursor reads ordered by server_updated_at), the two remote procedures and the `books` file bucket.
// Every failure is thrown as a SyncError carrying one kind (network, auth, permanent, server).
// Calls are blocking HTTP: run them off the core thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/net/http_client.h"
#include "core/sync/cloud_config.h"

namespace tomelin::sync {

using Json = nlohmann::json;

enum class ErrorKind { network, auth, permanent, server };
const char* kindName(ErrorKind kind);

class SyncError : public std::runtime_error {
 public:
  SyncError(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// The kind of a backend failure from its HTTP status (0 = no answer), its message and its error code.
ErrorKind classifyError(int status, const std::string& message, const std::string& code = "");

// How long one request may take: a minute, and for a book's file one more second per 64 KiB, so that a
// large book on a slow line (64 KiB/s) still arrives rather than failing as "offline" on every try.
inline constexpr int64_t kRequestTimeoutMs = 60000;
int64_t transferTimeoutMs(int64_t bytes);

class Remote {
 public:
  Remote(CloudConfig config, net::HttpClient& http, std::string accessToken, std::string userId);

  const std::string& userId() const { return userId_; }

  // Nothing is sent for no rows or for pages_read (which goes through mergePagesRead).
  void upsert(const std::string& table, const Json& rows);
  void mergePagesRead(const Json& rows);
  void cleanupStatsReset();
  // Rows with server_updated_at greater than `after` (at or after it when `inclusive`; all rows without
  // it), oldest first, at most `limit`, with the server's clock when it answered (its Date header, in ms
  // since 1970; none when it gave no readable one).
  struct PullPage {
    Json rows;
    std::optional<int64_t> answeredAtMs;
  };
  PullPage pull(const std::string& table, const std::optional<std::string>& after, int limit, bool inclusive = false);

  void uploadFile(const std::string& path, const std::string& bytes, const std::string& contentType);
  // The object's bytes; `onProgress` hears the bytes received so far and the announced length (0 when the
  // server gives none) as they arrive, on the calling thread.
  // `expectedBytes` (the book's file size, 0 when unknown) gives a large file the time it needs.
  using Progress = std::function<void(int64_t received, int64_t total)>;
  std::string downloadFile(const std::string& path, const Progress& onProgress = {}, int64_t expectedBytes = 0);
  void deleteFile(const std::string& path);

  // Requests sent so far (the benchmark counts them).
  int64_t requestCount() const { return requests_; }

 private:
  net::HttpResponse send(const std::string& method, const std::string& path, const net::QueryParams& query,
                         std::string body, std::vector<std::pair<std::string, std::string>> headers,
                         const Progress& onProgress = {}, int64_t timeoutMs = kRequestTimeoutMs);
  [[noreturn]] void fail(const net::HttpResponse& response);
  void check(const net::HttpResponse& response);

  CloudConfig config_;
  net::HttpClient& http_;
  std::string token_, userId_;
  int64_t requests_ = 0;
};

// The conflict target of a mirrored table ("user_id,id", …).
std::string conflictTarget(const std::string& table);

}  // namespace tomelin::sync
