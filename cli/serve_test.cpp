#include "cli/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <future>
#include <memory>
#include <thread>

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

TEST(BrowserServerToken, IsRandomHexPerRun) {
  std::string a = randomToken(), b = randomToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tomelin::cli
