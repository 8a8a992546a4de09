// A small HTTP client for the core's outside services (Open Library, the cloud backend, updates).
// `HttpClient` is the interface every caller takes, so tests and other parts can hand in fakes;
// `CurlHttpClient` is the real one. Requests are blocking: call them from a worker thread, never the core loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/store/clock.h"

namespace tomelin::net {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int64_t timeoutMs = 30000;  // the whole exchange, connecting included; 0 = no limit
  int64_t maxBodyBytes = 64 * 1024 * 1024;  // a longer answer fails
  // Set from any thread to give up at once; the request then fails with "cancelled".
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Called as the answer's body arrives: bytes received so far and the announced length (0 when unknown).
  std::function<void(int64_t received, int64_t total)> onProgress;
};

struct HttpResponse {
  int status = 0;                             // 0 when no answer arrived
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string error;  // why no answer arrived ("timed out", "cancelled", the transport's text); "" otherwise

  bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Never throws for network failures: they come back as a response with `error` set.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// libcurl underneath. Timeouts are measured on the given clock's monotonic time, so tests that move a
// FakeClock see a request give up; with the system clock libcurl's own limit applies as well.
// Only http and https are spoken, redirects included; certificates are checked.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(const store::Clock& clock);
  HttpResponse send(const HttpRequest& request) override;

 private:
  const store::Clock& clock_;
};

// A CurlHttpClient whose requests end as "cancelled" once `stopping` turns true: given the core's stop flag,
// quitting does not wait for a slow server. A request that brings its own cancel flag keeps that one.
// The flag is shared, so the client may outlive whoever sets it.
class StoppableHttpClient final : public HttpClient {
 public:
  StoppableHttpClient(const store::Clock& clock, std::shared_ptr<const std::atomic<bool>> stopping);
  HttpResponse send(const HttpRequest& request) override;

 private:
  CurlHttpClient curl_;
  std::shared_ptr<const std::atomic<bool>> stopping_;
};

// Percent-encoding of one query component (RFC 3986 unreserved characters stay as they are).
std::string urlEncode(const std::string& text);
// "a=1&b=x%20y"
std::string queryString(const QueryParams& params);
// base + path + "?" + query; a trailing "/" of base and a leading one of path are not doubled.
std::string joinUrl(const std::string& base, const std::string& path, const QueryParams& params = {});

}  // namespace tomelin::net
