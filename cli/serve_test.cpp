#include "cli/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/upload.h"
#include "core/service/core.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

namespace fs = std::filesystem;
using service::Json;

// A real server on a free port of 127.0.0.1, with a small built user interface and a data folder.
class BrowserServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ui.path() / "assets");
    std::ofstream(ui.path() / "index.html") << "<!doctype html><script type=module src=/assets/app.js></script>";
    std::ofstream(ui.path() / "assets" / "app.js") << "console.log(1)";
    fs::create_directories(data / "books");
    std::ofstream(data / "books" / "b1.epub", std::ios::binary) << std::string("PK\x03\x04 book bytes", 15);
    std::ofstream(outside.path() / "secret.txt") << "secret";
    fs::create_directory_symlink(outside.path(), data / "escape");
    fs::create_symlink(outside.path() / "secret.txt", data / "secret-link.txt");

    ASSERT_GT(server.bind(0), 0);
    thread = std::thread([this] { server.listen(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    while (!client->Get("/index.html")) std::this_thread::yield();  // listening once it answers
  }
  void TearDown() override {
    server.stop();
    if (thread.joinable()) thread.join();
  }

  int status(const std::string& path, const httplib::Headers& headers = {}) {
    auto res = client->Get(path.c_str(), headers);
    return res ? res->status : -1;
  }
  std::string withToken(const std::string& path) const { return path + "?token=" + server.token(); }
  httplib::Result invoke(const Json& body, const std::string& token, httplib::Headers headers = {}) {
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client->Post("/invoke", headers, body.dump(), "application/json");
  }

  tomelin::testing::TempFolder ui, root, outside;
  fs::path data = root.path() / "app.leafnest.desktop";
  service::Core core{{data, nullptr}};
  BrowserServer server{core, ui.path(), randomToken()};
  std::thread thread;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(BrowserServerTest, ServesTheUserInterfaceWithoutTokenAndItsPolicy) {
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/?token=" + server.token());
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<!doctype html>"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  auto script = client->Get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
  EXPECT_EQ(status("/missing.js"), 404);
}

TEST_F(BrowserServerTest, RefusesForeignHostsOriginsAndMissingTokens) {
  std::string port = std::to_string(server.port());
  struct Case {
    std::string what;
    std::string path;
    httplib::Headers headers;
    int expected;
  };
  const std::vector<Case> cases = {
      {"page from localhost name", "/", {{"Host", "localhost:" + port}}, 403},
      {"page from a rebound name", "/", {{"Host", "evil.example:" + port}}, 403},
      {"page with another port", "/", {{"Host", "127.0.0.1:1"}}, 403},
      {"page from another origin", "/", {{"Origin", "http://evil.example"}}, 403},
      {"page from own origin", "/", {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"data without token", "/data/books/b1.epub", {}, 403},
      {"data with wrong token", "/data/books/b1.epub?token=" + std::string(64, '0'), {}, 403},
      {"data with token", withToken("/data/books/b1.epub"), {}, 200},
      {"data with token and foreign host", withToken("/data/books/b1.epub"), {{"Host", "evil.example"}}, 403},
      {"data with the token as bearer", "/data/books/b1.epub", {{"Authorization", "Bearer " + server.token()}}, 200},
      {"events without token", "/events", {}, 403},
  };
  for (const Case& c : cases) EXPECT_EQ(status(c.path, c.headers), c.expected) << c.what;

  Json request = {{"name", "plugin:fs|exists"}, {"args", {{"path", "books/b1.epub"}}}};
  auto noToken = invoke(request, "");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 403);
  EXPECT_EQ(invoke(request, std::string(64, 'a'))->status, 403);
  EXPECT_EQ(invoke(request, server.token(), {{"Origin", "http://evil.example"}})->status, 403);
}

TEST_F(BrowserServerTest, InvokeAnswersResultsAndErrorTexts) {
  auto answer = [&](const Json& request) {
    auto res = invoke(request, server.token());
    EXPECT_TRUE(res);
    return res ? Json::parse(res->body) : Json();
  };
  EXPECT_EQ(answer({{"name", "plugin:fs|exists"}, {"args", {{"path", "books/b1.epub"}}}}),
            Json({{"ok", true}, {"result", true}}));
  EXPECT_EQ(answer({{"name", "plugin:fs|read_text_file"}, {"args", {{"path", "../x"}}}}),
            Json({{"ok", false}, {"error", "The path leaves the application data folder: ../x"}}));
  EXPECT_EQ(answer({{"name", "host.ready"}}), Json({{"ok", true}, {"result", true}}));
  EXPECT_EQ(answer({{"name", "plugin:dialog|open"}, {"args", Json::object()}}),
            Json({{"ok", false}, {"error", "Not available in browser mode: plugin:dialog|open needs the desktop window"}}));
  EXPECT_EQ(answer({{"name", "no.such"}})["error"], "Unknown command: no.such");

  // The database is the real one in the data folder.
  EXPECT_EQ(answer({{"name", "plugin:sql|load"}, {"args", {{"db", "sqlite:leafnest.db"}}}})["ok"], true);
  EXPECT_TRUE(fs::exists(data / "leafnest.db"));

  auto bad = client->Post("/invoke", {{"Authorization", "Bearer " + server.token()}}, "[1,2", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(Json::parse(bad->body)["ok"], false);
}

TEST_F(BrowserServerTest, DataServesBytesAndRefusesPathsLeavingTheFolder) {
  auto book = client->Get(withToken("/data/books/b1.epub").c_str());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->status, 200);
  EXPECT_EQ(book->body, std::string("PK\x03\x04 book bytes", 15));
  EXPECT_EQ(book->get_header_value("Content-Type"), "application/epub+zip");

  auto range = client->Get(withToken("/data/books/b1.epub").c_str(), {{"Range", "bytes=5-8"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "book");

  const std::vector<std::string> refused = {
      "/data/../secret.txt",          "/data/books/../../secret.txt", "/data/%2e%2e/secret.txt",
      "/data/%2Fetc%2Fpasswd",        "/data//etc/passwd",           "/data/escape/secret.txt",
      "/data/secret-link.txt",
  };
  for (const std::string& path : refused) {
    auto res = client->Get(withToken(path).c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 403) << path;
    EXPECT_NE(res->body, "secret") << path;
    EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
  }
  EXPECT_EQ(status(withToken("/data/books/none.epub")), 404);
}

TEST_F(BrowserServerTest, EventsStreamCoreEventsToTheClient) {
  httplib::Client events("127.0.0.1", server.port());
  std::promise<void> connected;
  std::promise<std::string> received;
  bool greeted = false;
  std::string text;
  std::thread reader([&] {
    events.Get(withToken("/events").c_str(), [&](const char* data, size_t length) {
      text.append(data, length);
      if (!greeted && text.find(": connected") != std::string::npos) {
        greeted = true;
        connected.set_value();
      }
      if (text.find("\n\n", text.find("event: ")) != std::string::npos && text.find("event: ") != std::string::npos) {
        received.set_value(text);
        return false;  // enough: close the stream
      }
      return true;
    });
  });
  connected.get_future().wait();
  core.events().publish("sync-changed", Json::array({"books", "settings"}));
  std::string got = received.get_future().get();
  reader.join();
  EXPECT_NE(got.find("event: sync-changed\ndata: [\"books\",\"settings\"]\n\n"), std::string::npos) << got;
}

TEST_F(BrowserServerTest, TestDialogAnswersComeFromTheNamedFileOneByOne) {
  auto answer = [&](const std::string& name) {
    auto res = invoke({{"name", name}, {"args", {{"message", "Remove?"}}}}, server.token());
    EXPECT_TRUE(res);
    return res ? Json::parse(res->body) : Json();
  };
  fs::path file = root.path() / "answers.json";
  std::ofstream(file) << R"([["/books/a.epub", "/books/b.pdf"], "/books", true, false])";
  ASSERT_EQ(setenv("TOMELIN_TEST_DIALOG_ANSWERS", file.c_str(), 1), 0);
  EXPECT_EQ(answer("plugin:dialog|open"), Json({{"ok", true}, {"result", {"/books/a.epub", "/books/b.pdf"}}}));
  EXPECT_EQ(answer("plugin:dialog|open"), Json({{"ok", true}, {"result", "/books"}}));
  // Other native services are not answered from the file.
  EXPECT_EQ(answer("plugin:dialog|message")["ok"], false);
  EXPECT_EQ(answer("plugin:dialog|ask"), Json({{"ok", true}, {"result", true}}));
  EXPECT_EQ(Json::parse(std::ifstream(file)), Json::array({false}));
  EXPECT_EQ(answer("plugin:dialog|ask"), Json({{"ok", true}, {"result", false}}));
  EXPECT_EQ(answer("plugin:dialog|ask"),
            Json({{"ok", false}, {"error", "No test dialog answer left in " + file.string()}}));

  ASSERT_EQ(unsetenv("TOMELIN_TEST_DIALOG_ANSWERS"), 0);
  std::ofstream(file) << "[true]";
  EXPECT_EQ(answer("plugin:dialog|ask"),
            Json({{"ok", false}, {"error", "Not available in browser mode: plugin:dialog|ask needs the desktop window"}}));
}

// POST /upload with the given name header (and batch, folder); answers the response.
httplib::Result upload(httplib::Client& client, const std::string& token, const std::string& name,
                       const std::string& body, const std::string& batch = "b1", const std::string& folder = "") {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  std::string path = "/upload?batch=" + batch + "&name=" + name + (folder.empty() ? "" : "&folder=" + folder);
  return client.Post(path.c_str(), headers, body, "application/octet-stream");
}

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(BrowserServerTest, UploadNeedsTheTokenAndStagesTheBytesInTheDataFolder) {
  std::string bytes("PK\x03\x04\0\x01 epub bytes", 19);
  struct Refused {
    std::string what;
    std::string token;
    httplib::Headers extra;
  };
  for (const Refused& c : std::vector<Refused>{{"no token", "", {}},
                                               {"wrong token", std::string(64, 'a'), {}},
                                               {"foreign origin", server.token(), {{"Origin", "http://evil.example"}}}}) {
    httplib::Headers headers = c.extra;
    if (!c.token.empty()) headers.emplace("Authorization", "Bearer " + c.token);
    auto res = client->Post("/upload?batch=b1&name=a.epub", headers, bytes, "application/octet-stream");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
  }
  EXPECT_FALSE(fs::exists(data / "uploads" / "b1" / "a.epub"));

  auto res = upload(*client, server.token(), "Caf%C3%A9%20Stories.epub", bytes);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json answer = Json::parse(res->body);
  EXPECT_EQ(answer["ok"], true);
  fs::path staged = answer["result"]["path"].get<std::string>();
  EXPECT_EQ(staged, data / "uploads" / "b1" / "Café Stories.epub");
  EXPECT_EQ(readWhole(staged), bytes);

  // The staged copy goes through the same import as a file chosen on disk.
  auto imported = core.invokeAndWait("library.import", {{"paths", {staged.string()}}});
  ASSERT_TRUE(imported.ok) << imported.error;
  EXPECT_EQ(imported.value["results"][0]["fileName"], "Café Stories.epub");
}

TEST_F(BrowserServerTest, UploadKeepsOnlyAUsableFinalNameAndNeverLeavesTheBatchFolder) {
  struct Case {
    std::string name;
    std::string batch;
    std::string folder;
    std::string staged;  // relative to uploads/; "" = refused
  };
  std::string longStem(300, 'x');
  const std::vector<Case> cases = {
      {"book.epub", "b1", "", "b1/book.epub"},
      {"../x.epub", "b1", "", "b1/x.epub"},
      {"..%2F..%2Fy.epub", "b1", "", "b1/y.epub"},
      {"100%25%20sure.epub", "b1", "", "b1/100% sure.epub"},
      {"a/b.epub", "b1", "", "b1/b.epub"},
      {"C:%5CUsers%5Cme%5Cc.epub", "b1", "", "b1/c.epub"},
      {"/etc/passwd", "b1", "", "b1/passwd"},
      {"Book.EPUB", "b1", "", "b1/Book.EPUB"},
      {"", "b1", "", ""},
      {".", "b1", "", ""},
      {"..", "b1", "", ""},
      {"a/..", "b1", "", ""},
      {"a/", "b1", "", ""},
      {"line%0Abreak.epub", "b1", "", ""},
      {"nul%00.epub", "b1", "", ""},
      {"%ZZ.epub", "b1", "", "b1/%ZZ.epub"},
      {"%FF%FE.epub", "b1", "", ""},
      {longStem + ".epub", "b1", "", "b1/" + std::string(195, 'x') + ".epub"},
      {"x.epub", "", "", ""},
      {"x.epub", "../b", "", ""},
      {"x.epub", "b/c", "", ""},
      {"x.epub", std::string(65, 'b'), "", ""},
      {"x.epub", std::string(64, 'b'), "", std::string(64, 'b') + "/x.epub"},
      {"x.epub", "b2", "My%20Books/sub", "b2/My Books/sub/x.epub"},
      {"x.epub", "b2", "../../escape", ""},
      {"x.epub", "b2", "a//b", ""},
      {"x.epub", "b2", "/abs", ""},
  };
  for (const Case& c : cases) {
    auto res = upload(*client, server.token(), c.name, "bytes", c.batch, c.folder);
    ASSERT_TRUE(res) << c.name;
    Json answer = Json::parse(res->body, nullptr, false);
    if (c.staged.empty()) {
      EXPECT_EQ(res->status, 400) << c.name << " " << c.batch << " " << c.folder;
      EXPECT_EQ(answer["ok"], false) << c.name << " " << res->body;
    } else {
      ASSERT_EQ(res->status, 200) << c.name << " " << res->body;
      fs::path staged = answer["result"]["path"].get<std::string>();
      EXPECT_EQ(staged, data / "uploads" / c.staged) << c.name;
      EXPECT_EQ(readWhole(staged), "bytes") << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(root.path() / "x.epub"));
  EXPECT_FALSE(fs::exists(data / "x.epub"));

  // A name already taken in the batch gets a number before its extension.
  for (std::string expected : {"Twice.epub", "Twice (2).epub", "Twice (3).epub"}) {
    auto res = upload(*client, server.token(), "Twice.epub", expected, "b3");
    ASSERT_TRUE(res);
    fs::path staged = Json::parse(res->body)["result"]["path"].get<std::string>();
    EXPECT_EQ(staged.filename(), expected);
    EXPECT_EQ(readWhole(staged), expected);
  }
}

// Peak resident memory of this process in KiB, after the peak was reset; -1 where that is not possible.
long resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return clear ? 0 : -1;
}
long peakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(BrowserServerTest, UploadStreamsALargeBodyToDisk) {
  constexpr size_t kSize = 50u << 20;
  auto byteAt = [](size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  bool peakReset = resetPeakMemory() == 0;
  long before = peakMemoryKiB();
  auto res = client->Post(
      "/upload?batch=big&name=big.pdf", {{"Authorization", "Bearer " + server.token()}},
      kSize,
      [&](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string chunk(std::min<size_t>(length, 256 * 1024), '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = byteAt(offset + i);
        return sink.write(chunk.data(), chunk.size());
      },
      "application/octet-stream");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  long after = peakMemoryKiB();

  fs::path staged = Json::parse(res->body)["result"]["path"].get<std::string>();
  ASSERT_EQ(fs::file_size(staged), kSize);
  std::ifstream in(staged, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  size_t offset = 0, mismatches = 0;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) mismatches += buffer[i] != byteAt(offset + i);
    offset += static_cast<size_t>(in.gcount());
  }
  EXPECT_EQ(offset, kSize);
  EXPECT_EQ(mismatches, 0u);
  // Neither side held the body: the peak grew by far less than its 50 MiB.
  if (peakReset && before > 0) {
    EXPECT_LT(after - before, 16 * 1024) << "peak KiB before " << before << ", after " << after;
  }
}

TEST_F(BrowserServerTest, UploadCutOffMidwayLeavesNoFile) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string request = "POST /upload?batch=cut&name=cut.epub HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(server.port()) + "\r\nAuthorization: Bearer " + server.token() +
                        "\r\nContent-Length: 100000\r\n\r\n" +
                        std::string(1000, 'x');
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::shutdown(fd, SHUT_WR);
  char reply[512];
  while (::read(fd, reply, sizeof reply) > 0) {
  }
  ::close(fd);
  EXPECT_TRUE(!fs::exists(data / "uploads" / "cut") || fs::is_empty(data / "uploads" / "cut"));
}

TEST_F(BrowserServerTest, StartingClearsWhatEarlierRunsLeftInUploads) {
  fs::create_directories(data / "uploads" / "old-batch");
  std::ofstream(data / "uploads" / "old-batch" / "half.epub") << "half";
  BrowserServer again(core, ui.path(), randomToken());
  EXPECT_FALSE(fs::exists(data / "uploads"));
  EXPECT_TRUE(fs::exists(data / "books" / "b1.epub"));
}

TEST(BrowserServerToken, IsRandomHexPerRun) {
  std::string a = randomToken(), b = randomToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tomelin::cli
