// What the cloud adapter asks of the HTTP client, seen through a client that records the requests.
#include "core/sync/remote.h"

#include <gtest/gtest.h>

namespace tomelin::sync {
namespace {

struct RecordingHttp final : net::HttpClient {
  std::vector<net::HttpRequest> requests;
  net::HttpResponse send(const net::HttpRequest& request) override {
    requests.push_back(request);
    return {200, {}, "bytes", ""};
  }
};

TEST(Remote, BookFilesGetTimeForTheirSizeAndOtherRequestsAMinute) {
  RecordingHttp http;
  Remote remote({"http://127.0.0.1:1", "key"}, http, "token", "user");
  const int64_t bigBook = 150LL * 1024 * 1024;  // 2,400 s at 64 KiB/s
  remote.uploadFile("user/a.pdf", std::string(bigBook, 'x'), "application/pdf");
  remote.downloadFile("user/a.pdf", {}, bigBook);
  remote.downloadFile("user/b.txt");
  remote.upsert("settings", Json::array({Json{{"key", "k"}}}));
  ASSERT_EQ(http.requests.size(), 4u);
  EXPECT_EQ(http.requests[0].timeoutMs, 60000 + 2400 * 1000);
  EXPECT_EQ(http.requests[1].timeoutMs, 60000 + 2400 * 1000);
  EXPECT_EQ(http.requests[2].timeoutMs, 60000);
  EXPECT_EQ(http.requests[3].timeoutMs, 60000);
}

}  // namespace
}  // namespace tomelin::sync
