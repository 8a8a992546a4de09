/*
 * Performs one blocking HTTP exchange per call on libcurl's multi interface and builds the URLs
 * such exchanges need. A send keeps its state in a local Transfer; libcurl's callbacks fill in the
 * body and headers while a loop alternates between moving data, checking for the end, the cancel
 * flag and the deadline, and waiting briefly. Failures become a text in the response's error, with
 * status 0 and an empty body. The stoppable client adds its own flag to requests that bring none,
 * then uses the same path.
 */
#include "core/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace tomelin::net {
namespace {

// These deleters let unique_ptr own libcurl's C objects, so the early returns in send need no
// cleanup code. unique_ptr skips the deleter for null, which covers a failed init.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// How often a running request looks at its cancel flag and deadline.
constexpr int kPollMs = 50;

// State of one send, on its stack. libcurl passes its address back to the callbacks on the thread
// that called send, so no lock is needed.
struct Transfer {
  HttpResponse response;
  int64_t maxBodyBytes = 0;
  bool tooLong = false;
  const std::function<void(int64_t, int64_t)>* onProgress = nullptr;
  // -1 differs from any real count, so a first report of 0 bytes still gets through.
  int64_t reported = -1;
};

int onTransferInfo(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl also calls this when nothing has moved; repeated counts are dropped here.
  if (received != t->reported) {
    t->reported = received;
    (*t->onProgress)(static_cast<int64_t>(received), static_cast<int64_t>(total));
  }
  // Any other value would make libcurl abort the transfer.
  return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // A limit of 0 or less means no limit. The check comes before the append, so the body never
  // grows past it: with a limit of 10 and 8 bytes held, 2 more fit, while 3 more stop the transfer
  // and none of the 3 are kept.
  if (t->maxBodyBytes > 0 && static_cast<int64_t>(t->response.body.size() + n) > t->maxBodyBytes) {
    t->tooLong = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->response.body.append(data, n);
  return n;
}

// Receives one header line per call: "Content-Type: text/html\r\n" is stored as "content-type"
// with "text/html". A repeated name overwrites the earlier value. Lines that are skipped, such as
// the blank one ending the headers, must still return n, because any other count makes libcurl
// fail the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  // Every answer of a redirect chain starts with its status line; only the last answer's headers count.
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string value = line.substr(colon + 1);
  auto first = value.find_first_not_of(" \t");
  auto last = value.find_last_not_of(" \t\r\n");
  t->response.headers[name] = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  return n;
}

// call_once makes clients constructed at the same time on several threads wait until the one
// global init is done.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHttpClient::CurlHttpClient(const store::Clock& clock) : clock_(clock) { initCurlOnce(); }

HttpResponse CurlHttpClient::send(const HttpRequest& request) {
  Transfer transfer;
  transfer.maxBodyBytes = request.maxBodyBytes;
  // A flag that is already set ends the request before any handle or connection exists.
  if (request.cancel && request.cancel->load()) {
    transfer.response.error = "cancelled";
    return transfer.response;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    transfer.response.error = "could not start a request";
    return transfer.response;
  }
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // A sixth redirect ends the transfer with an error, which is reported like any other transport
  // failure.
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Tomelin/0.1");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.onProgress) {
    // Only the address is kept; the request outlives the transfer because send blocks. The
    // callback stays silent unless NOPROGRESS is turned off.
    transfer.onProgress = &request.onProgress;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  }
  if (request.timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Without this libcurl would wait for a body that an answer to HEAD does not carry.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // POSTFIELDS makes libcurl send a body, and CUSTOMREQUEST replaces the word POST with the real
    // method. The explicit size lets a body contain zero bytes. libcurl does not copy the body, so
    // request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (!appended) {
      transfer.response.error = "could not start a request";
      return transfer.response;
    }
    // Appending to a non-empty list returns the same head. Without the release, reset would free
    // the very list it is taking over. On a failed append the old list is still owned and gets
    // freed.
    headers.release();
    headers.reset(appended);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  curl_multi_add_handle(multi.get(), h);
  // With a timeout of 0 this is simply the present time, and the loop does not look at it.
  const int64_t deadline = clock_.monotonicMs() + request.timeoutMs;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      transfer.response.error = "the request failed";
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        finished = true;
      }
    }
    // The end is checked before the cancel flag and the deadline, so an answer completed in this
    // pass is kept even if the flag was set meanwhile.
    if (finished || running == 0) break;
    if (request.cancel && request.cancel->load()) {
      transfer.response.error = "cancelled";
      break;
    }
    if (request.timeoutMs > 0 && clock_.monotonicMs() >= deadline) {
      transfer.response.error = "timed out";
      break;
    }
    // Returns early on socket activity, otherwise after kPollMs, so an idle request notices a
    // cancel within about 50 ms without spinning.
    curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }
  // The handle has to leave the multi handle before either is cleaned up. It stays valid for the
  // status query below.
  curl_multi_remove_handle(multi.get(), h);

  if (!transfer.response.error.empty()) {
    // What arrived before the cancel or the limit is half an answer: none of it is handed on.
    transfer.response.status = 0;
    transfer.response.body.clear();
    return transfer.response;
  }
  // Tested first because libcurl reports this case as a mere write error, whose text would hide
  // the reason.
  if (transfer.tooLong) {
    transfer.response.error = "the answer is too long";
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    transfer.response.error = "timed out";
  } else if (result != CURLE_OK) {
    transfer.response.error = curl_easy_strerror(result);
  }
  if (!transfer.response.error.empty()) {
    transfer.response.status = 0;
    transfer.response.body.clear();
    return transfer.response;
  }
  // An HTTP status such as 404 is an answer, not a failure: error stays empty and ok() tells them
  // apart.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return transfer.response;
}

StoppableHttpClient::StoppableHttpClient(const store::Clock& clock, std::shared_ptr<const std::atomic<bool>> stopping)
    : curl_(clock), stopping_(std::move(stopping)) {}

HttpResponse StoppableHttpClient::send(const HttpRequest& request) {
  if (request.cancel) return curl_.send(request);
  // The request is const, so the flag goes into a copy, body and headers included.
  HttpRequest stoppable = request;
  stoppable.cancel = stopping_;
  return curl_.send(stoppable);
}

// Works byte by byte: a space (0x20) becomes "%20", and a two-byte UTF-8 character such as C3 A9
// becomes "%C3%A9". The unsigned type keeps c >> 4 within 0 to 15, the range of the hex table.
std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Keeps the order and repeated names. An empty value still leaves its "=": q = "a&b" and p = ""
// give "q=a%26b&p=".
std::string queryString(const QueryParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += urlEncode(name) + "=" + urlEncode(value);
  }
  return out;
}

// "b//" with "/v1" and "b/" with "v1" both give "b/v1"; an empty path leaves "b". The path goes in
// unencoded, and it must not hold a "?" of its own when params are given.
std::string joinUrl(const std::string& base, const std::string& path, const QueryParams& params) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!path.empty() && path.front() != '/') url += '/';
  url += path;
  if (!params.empty()) url += "?" + queryString(params);
  return url;
}

}  // namespace tomelin::net
