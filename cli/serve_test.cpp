/*
 * Exercises a BrowserServer over real loopback sockets: token, Host and Origin checks, data and
 * cover reads, commands, event streams, uploads, deadlines and caching. The fixture builds a UI
 * folder, a data folder and an outside folder, then runs the server on its own thread, and
 * TearDown stops and joins that thread. Ordinary requests go through the shared httplib client.
 * RawConnection writes bytes itself where a test needs unfinished, stalled or pipelined requests.
 * Tests that need tighter limits start a LimitedServer over the same core, so both servers share
 * one database, event source and data folder.
 */
#include "cli/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/upload.h"
#include "core/service/core.h"
#include "core/service/file_commands.h"
#include "core/store/queries.h"
#include "core/testing/temp_folder.h"

namespace tomelin::cli {
namespace {

namespace fs = std::filesystem;
using service::Json;

// A bare connection to the server, for what an HTTP client library does not do: trickle a head, stall a
// body, send two requests at once.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded, so a test that depends on the connection has to ask
    // connected().
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Once the 30 seconds pass, recv returns -1 and receiveUntil stops with whatever it has, so
    // callers judge the text they got and not the mere return.
    timeval limit{30, 0};  // a server that never answers fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into a false result;
    // otherwise SIGPIPE would end the whole test process. A partial write counts as failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives until `marker` has (or, with no marker, until the server closes the connection).
  std::string receive(const std::string& marker = "") {
    // The empty marker needs its own test because find("") succeeds at position 0, which would end
    // the wait before anything was read.
    return receiveUntil([&](const std::string& text) { return !marker.empty() && text.find(marker) != std::string::npos; });
  }
  // What arrives until `enough` holds for all of it, or the server closes the connection.
  std::string receiveUntil(const std::function<bool(const std::string&)>& enough) {
    char buffer[4096];
    // The condition is tested before the first recv, so text kept from an earlier call can satisfy
    // it without touching the socket. Reading can also run past the marker, since up to 4096 bytes
    // are taken at a time.
    while (!enough(received_)) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received_.append(buffer, static_cast<size_t>(got));
    }
    // The result is everything since the connection opened, not just what this call read. A later
    // call therefore sees the head and earlier events again.
    return received_;
  }
  // Whether the server has ended the connection, checked without waiting.
  bool closedByServer() {
    char c;
    // MSG_PEEK leaves a waiting byte in the socket, so a later receive still gets it. MSG_DONTWAIT
    // makes a quiet but open connection report EAGAIN, which counts as still open.
    ssize_t got = ::recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    // Zero is an orderly close. Any error other than "nothing there yet", such as a reset, counts
    // as closed as well.
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
  bool connected_ = false;
  // Grows over the life of the connection and is never cleared, which lets a test follow one event
  // stream across several receive calls.
  std::string received_;
};

// Each line in `headers` must bring its own \r\n, because the final \r\n here is the blank line
// that ends the head. A body is appended by the caller.
std::string head(int port, const std::string& requestLine, const std::string& headers = "") {
  return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers + "\r\n";
}

// A command's answer without the number of the last event sent before it, which every answer carries.
Json withoutEventNumber(const std::string& body) {
  // Parsing without exceptions turns malformed text into a value that is no object, so a bad
  // answer shows up as a failed expectation with the body printed.
  Json answer = Json::parse(body, nullptr, false);
  // The object test comes first because indexing a non-object by key would throw.
  EXPECT_TRUE(answer.is_object() && answer["lastEvent"].is_number_unsigned()) << body;
  // The number depends on how many events came before, so it has to go before tests can compare
  // whole answers for equality.
  if (answer.is_object()) answer.erase("lastEvent");
  return answer;
}

// One message of an event stream: its number, its name ("" for the stream's opening) and its data.
struct StreamMessage {
  // Stays 0 when a message has no id line.
  uint64_t id = 0;
  std::string name, data;
  bool operator==(const StreamMessage&) const = default;
};
// GoogleTest finds this overload by argument type and uses it to print messages when a comparison
// fails.
void PrintTo(const StreamMessage& m, std::ostream* out) { *out << "{" << m.id << ", " << m.name << ", " << m.data << "}"; }

// The messages in what a stream sent (after the answer's head); comments are skipped.
std::vector<StreamMessage> streamMessages(const std::string& received) {
  std::vector<StreamMessage> messages;
  size_t at = received.find("\r\n\r\n");
  // As long as the head is incomplete, the search starts at the end of the text and finds nothing,
  // so the result is empty. That lets callers poll with this function while bytes still arrive.
  at = at == std::string::npos ? received.size() : at + 4;
  // Only blocks closed by a blank line are taken; a half-received last event is left out until
  // more text arrives and the whole text is parsed again.
  for (size_t end; (end = received.find("\n\n", at)) != std::string::npos; at = end + 2) {
    std::istringstream block(received.substr(at, end - at));
    StreamMessage message;
    bool any = false;
    for (std::string line; std::getline(block, line);) {
      // The comma keeps both assignments under the one if. A second line of the same kind in a
      // block would replace the first, not extend it.
      if (line.rfind("id: ", 0) == 0) message.id = std::stoull(line.substr(4)), any = true;
      if (line.rfind("event: ", 0) == 0) message.name = line.substr(7), any = true;
      if (line.rfind("data: ", 0) == 0) message.data = line.substr(6), any = true;
    }
    // A block made only of comment lines sets nothing and yields no message, so it does not
    // disturb the counts the tests compare.
    if (any) messages.push_back(message);
  }
  return messages;
}

// A real server on a free port of 127.0.0.1, with a small built user interface and a data folder.
class BrowserServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(ui.path() / "assets");
    std::ofstream(ui.path() / "index.html") << "<!doctype html><script type=module src=/assets/app.js></script>";
    std::ofstream(ui.path() / "assets" / "app.js") << "console.log(1)";
    fs::create_directories(data / "books");
    // The explicit length makes the file exactly 15 bytes: 4 of signature, a space, "book" at
    // offsets 5 to 8, a space, and "bytes" at 10 to 14. The range tests rely on these positions.
    std::ofstream(data / "books" / "b1.epub", std::ios::binary) << std::string("PK\x03\x04 book bytes", 15);
    std::ofstream(outside.path() / "secret.txt") << "secret";
    // Two links that sit inside the data folder but point out of it, one to a folder and one to a
    // file. They let tests tell a check of the path's text from a check of where it leads.
    fs::create_directory_symlink(outside.path(), data / "escape");
    fs::create_symlink(outside.path() / "secret.txt", data / "secret-link.txt");

    // Port 0 lets the system pick a free one, so test runs side by side do not collide. Binding
    // happens before the thread starts because the client needs the port.
    ASSERT_GT(server.bind(0), 0);
    thread = std::thread([this] { server.listen(); });
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    while (!client->Get("/index.html")) std::this_thread::yield();  // listening once it answers
  }
  void TearDown() override {
    server.stop();
    // TearDown also runs when SetUp failed at the bind, before there was a thread, hence the
    // check. A thread still joinable at destruction would terminate the process.
    if (thread.joinable()) thread.join();
  }

  int status(const std::string& path, const httplib::Headers& headers = {}) {
    auto res = client->Get(path.c_str(), headers);
    // -1 means no HTTP answer came at all, which keeps a broken connection apart from a refusal.
    return res ? res->status : -1;
  }
  // Fits only paths without a query of their own; an address that already has one needs "&token="
  // instead.
  std::string withToken(const std::string& path) const { return path + "?token=" + server.token(); }
  httplib::Result invoke(const Json& body, const std::string& token, httplib::Headers headers = {}) {
    // An empty token sends no Authorization header at all, which is a different case from sending
    // a wrong one.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client->Post("/invoke", headers, body.dump(), "application/json");
  }

  // Declaration order matters from here on: data is built from root, core from data, and server
  // from core and ui. Destruction runs in reverse, so the client and server go before the core and
  // folders they use.
  tomelin::testing::TempFolder ui, root, outside;
  // One level below root, so that a path climbing out with ".." lands in a folder the test owns
  // and can inspect.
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
  // rfind(text, 0) == 0 is a prefix test, used throughout; here it accepts a charset after the
  // type.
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

  // The named file exists, so the command would succeed if it ran; the 403 answers below come from
  // the checks in front of it.
  Json request = {{"name", "plugin:fs|exists"}, {"args", {{"path", "books/b1.epub"}}}};
  auto noToken = invoke(request, "");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 403);
  EXPECT_EQ(invoke(request, std::string(64, 'a'))->status, 403);
  EXPECT_EQ(invoke(request, server.token(), {{"Origin", "http://evil.example"}})->status, 403);
}

TEST_F(BrowserServerTest, CoversAnswerTheStoredPictureByAddressBehindTheToken) {
  // b1 is stored with a picture as a data URL and b2 with none, so b2 later stands for a known
  // book without a cover.
  store::insertBook(core.db(),
                    {"b1", "Alpha", "", "", "epub", "b1.epub", "h1", 1, "books/b1.epub", "data:image/jpeg;base64,/9j/4AAQ"},
                    core.now());
  store::insertBook(core.db(), {"b2", "Beta", "", "", "epub", "b2.epub", "h2", 1, "books/b2.epub", {}}, core.now());
  std::string address;
  // The address is taken from the list answer, not assembled here, so the test covers the address
  // the page receives together with the route that serves it.
  for (const auto& b : core.invokeAndWait("library.list", Json::object()).value) {
    if (b["id"] == "b1") address = b["coverUrl"];
  }
  ASSERT_EQ(address.rfind("/covers/b1?v=", 0), 0u) << address;
  // The address already has "?v=", so the token joins as a second parameter.
  std::string withTokenAddress = address + "&token=" + server.token();

  std::string port = std::to_string(server.port());
  EXPECT_EQ(status(address), 403);
  EXPECT_EQ(status(withTokenAddress, {{"Host", "evil.example:" + port}}), 403);
  // A book without a picture and an unknown id both give 404.
  EXPECT_EQ(status(withToken("/covers/b2")), 404);
  EXPECT_EQ(status(withToken("/covers/none")), 404);
  auto cover = client->Get(withTokenAddress.c_str());
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->status, 200);
  // The eight base64 characters in the data URL decode to these six bytes. The explicit length is
  // needed because one of them is zero.
  EXPECT_EQ(cover->body, std::string("\xFF\xD8\xFF\xE0\x00\x10", 6));
  EXPECT_EQ(cover->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(cover->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(cover->get_header_value("Cache-Control").find("immutable"), std::string::npos);
  // Sending the ETag back must give 304, so a browser that asks again does not download the
  // picture a second time.
  auto again = client->Get(withTokenAddress.c_str(), {{"If-None-Match", cover->get_header_value("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304) << cover->get_header_value("ETag");
}

TEST_F(BrowserServerTest, InvokeAnswersResultsAndErrorTexts) {
  // Removing the event number lets the cases below compare the entire answer, which would also
  // reveal an extra field.
  auto answer = [&](const Json& request) {
    auto res = invoke(request, server.token());
    EXPECT_TRUE(res);
    return res ? withoutEventNumber(res->body) : Json();
  };
  EXPECT_EQ(answer({{"name", "plugin:fs|exists"}, {"args", {{"path", "books/b1.epub"}}}}),
            Json({{"ok", true}, {"result", true}}));
  // Command paths are relative to the data folder, and one that climbs out is answered with an
  // error text that repeats the path as given.
  EXPECT_EQ(answer({{"name", "plugin:fs|read_text_file"}, {"args", {{"path", "../x"}}}}),
            Json({{"ok", false}, {"error", "The path leaves the application data folder: ../x"}}));
  EXPECT_EQ(answer({{"name", "host.ready"}}), Json({{"ok", true}, {"result", true}}));
  EXPECT_EQ(answer({{"name", "plugin:dialog|open"}, {"args", Json::object()}}),
            Json({{"ok", false}, {"error", "Not available in browser mode: plugin:dialog|open needs the desktop window"}}));
  EXPECT_EQ(answer({{"name", "no.such"}})["error"], "Unknown command: no.such");

  // The database is the real one in the data folder.
  EXPECT_EQ(answer({{"name", "plugin:sql|load"}, {"args", {{"db", "sqlite:leafnest.db"}}}})["ok"], true);
  EXPECT_TRUE(fs::exists(data / "leafnest.db"));

  // An unfinished array is not valid JSON, so this is a 400 for the request itself, yet the body
  // keeps the ok field the page looks at.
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

  // Both ends of a byte range count, so 5-8 is four bytes: "book".
  auto range = client->Get(withToken("/data/books/b1.epub").c_str(), {{"Range", "bytes=5-8"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "book");

  // Covers climbing out plainly and percent-encoded, absolute tails, and links leading out.
  // Absolute tails matter because joining an absolute path to an fs::path replaces the left side
  // instead of extending it.
  const std::vector<std::string> refused = {
      "/data/../secret.txt",          "/data/books/../../secret.txt", "/data/%2e%2e/secret.txt",
      "/data/%2Fetc%2Fpasswd",        "/data//etc/passwd",           "/data/escape/secret.txt",
      "/data/secret-link.txt",
  };
  for (const std::string& path : refused) {
    auto res = client->Get(withToken(path).c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 403) << path;
    // Status alone could hide a leak in the body, so the content is checked too: "secret" is the
    // file behind the links, and "root:" is typical of /etc/passwd.
    EXPECT_NE(res->body, "secret") << path;
    EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
  }
  // A missing file inside the folder is 404, which separates "not there" from "not allowed".
  EXPECT_EQ(status(withToken("/data/books/none.epub")), 404);
}

TEST_F(BrowserServerTest, EventsStreamCoreEventsToTheClient) {
  // The Get on the event stream blocks for as long as the stream is open, so it has its own client
  // and thread.
  httplib::Client events("127.0.0.1", server.port());
  std::promise<void> connected;
  std::promise<std::string> received;
  bool greeted = false;
  std::string text;
  std::thread reader([&] {
    events.Get(withToken("/events").c_str(), [&](const char* data, size_t length) {
      text.append(data, length);
      // Text arrives in arbitrary pieces, so the search covers all of it so far. The flag is
      // needed because the greeting stays in the text and a second set_value on the same promise
      // would throw.
      if (!greeted && text.find(": connected") != std::string::npos) {
        greeted = true;
        connected.set_value();
      }
      // The search for the blank line starts at the event name; otherwise the blank line that ends
      // the greeting would pass for the end of the event.
      if (text.find("\n\n", text.find("event: ")) != std::string::npos && text.find("event: ") != std::string::npos) {
        received.set_value(text);
        // Returning false makes the client abandon the request, so the reader thread can finish
        // and be joined.
        return false;  // enough: close the stream
      }
      return true;
    });
  });
  // A stream brings only events published after it opened, so publishing before the greeting could
  // lose the event and leave the test waiting.
  connected.get_future().wait();
  core.events().publish("sync-changed", Json::array({"books", "settings"}));
  std::string got = received.get_future().get();
  reader.join();
  EXPECT_NE(got.find("event: sync-changed\ndata: [\"books\",\"settings\"]\n\n"), std::string::npos) << got;
}

// The page holds a command's answer back until its stream has brought every event up to the number the
// answer carries; that number must count every event the command raised, and a stream must bring every
// event after the one its opening message names.
TEST_F(BrowserServerTest, EventsAreNumberedAndAnAnswerNamesTheLastEventSentBeforeIt) {
  auto command = [&](const Json& request) {
    auto res = invoke(request, server.token());
    EXPECT_TRUE(res && res->status == 200);
    return res ? Json::parse(res->body) : Json();
  };
  auto openStream = [&](RawConnection& stream) {
    EXPECT_TRUE(stream.send(head(server.port(), "GET " + withToken("/events"))));
    // Waits for one complete message, not just the head, because the opening message carries the
    // number the later checks count from.
    auto messages = streamMessages(stream.receiveUntil([](const std::string& text) { return !streamMessages(text).empty(); }));
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? StreamMessage{} : messages.front();
  };
  // What the stream has brought once it has the event of this number.
  auto through = [](RawConnection& stream, uint64_t number) {
    return streamMessages(stream.receiveUntil([number](const std::string& text) {
      auto messages = streamMessages(text);
      // At or past the number, not exactly equal, so the wait also ends if several events arrive
      // in one read.
      return !messages.empty() && messages.back().id >= number;
    }));
  };

  RawConnection early(server.port());
  StreamMessage opening = openStream(early);
  EXPECT_EQ(opening.name, "");
  // The opening message gives the same number twice, as its id and as its data.
  EXPECT_EQ(opening.data, std::to_string(opening.id));

  // A write reports itself while the command runs: the answer counts that report.
  Json written = command({{"name", "settings.put"}, {"args", {{"key", "bridge_check"}, {"value", "1"}}}});
  EXPECT_EQ(written["ok"], true);
  uint64_t afterWrite = written["lastEvent"];
  ASSERT_GT(afterWrite, opening.id);
  auto messages = through(early, afterWrite);
  // The opening message plus at least one event raised by the write.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.back().id, afterWrite);
  bool reported = false;
  // Starts at 1 because index 0 is the opening. If the opening is 4, the following ids must be 5,
  // 6 and so on without a gap.
  for (size_t i = 1; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].id, opening.id + i) << "the stream skipped or reordered an event";
    reported = reported || (messages[i].name == "local-change" && messages[i].data == "null");
  }
  EXPECT_TRUE(reported);

  // An event from elsewhere (a sync run, the command-line tool) takes the next number, and so does the
  // next answer.
  core.events().publish("sync-changed", Json::array({"books"}));
  // host.ready raises no event of its own. If the write ended at 6, the published event takes 7
  // and this answer carries 7.
  EXPECT_EQ(command({{"name", "host.ready"}})["lastEvent"], afterWrite + 1);
  EXPECT_EQ(through(early, afterWrite + 1).back(), (StreamMessage{afterWrite + 1, "sync-changed", R"(["books"])"}));

  // A stream opened now starts after that event and brings only later ones; both bring the next.
  RawConnection late(server.port());
  // With the same numbers, the late stream opens at 7, and its first event is 8.
  EXPECT_EQ(openStream(late), (StreamMessage{afterWrite + 1, "", std::to_string(afterWrite + 1)}));
  core.events().publish("import-progress", Json{{"done", 1}});
  StreamMessage next{afterWrite + 2, "import-progress", R"({"done":1})"};
  EXPECT_EQ(through(early, afterWrite + 2).back(), next);
  auto lateMessages = through(late, afterWrite + 2);
  // Exactly the opening and the new event: nothing from before the stream opened is replayed.
  ASSERT_EQ(lateMessages.size(), 2u);
  EXPECT_EQ(lateMessages.back(), next);
}

TEST_F(BrowserServerTest, TestDialogAnswersComeFromTheNamedFileOneByOne) {
  auto answer = [&](const std::string& name) {
    auto res = invoke({{"name", name}, {"args", {{"message", "Remove?"}}}}, server.token());
    EXPECT_TRUE(res);
    return res ? withoutEventNumber(res->body) : Json();
  };
  fs::path file = root.path() / "answers.json";
  std::ofstream(file) << R"([["/books/a.epub", "/books/b.pdf"], "/books", true, false])";
  // Set after the server was created and already running, so the variable has to be looked up when
  // a dialog is asked for, not at start.
  ASSERT_EQ(setenv("TOMELIN_TEST_DIALOG_ANSWERS", file.c_str(), 1), 0);
  // One file entry answers one dialog call, here a list of paths; the next entry is a single path.
  EXPECT_EQ(answer("plugin:dialog|open"), Json({{"ok", true}, {"result", {"/books/a.epub", "/books/b.pdf"}}}));
  EXPECT_EQ(answer("plugin:dialog|open"), Json({{"ok", true}, {"result", "/books"}}));
  // Other native services are not answered from the file.
  EXPECT_EQ(answer("plugin:dialog|message")["ok"], false);
  // Gets the third entry, which shows that the refused message dialog before it used up none.
  EXPECT_EQ(answer("plugin:dialog|ask"), Json({{"ok", true}, {"result", true}}));
  // Answers taken are removed from the file itself: three of the four are gone and only false is
  // left.
  EXPECT_EQ(Json::parse(std::ifstream(file)), Json::array({false}));
  EXPECT_EQ(answer("plugin:dialog|ask"), Json({{"ok", true}, {"result", false}}));
  EXPECT_EQ(answer("plugin:dialog|ask"),
            Json({{"ok", false}, {"error", "No test dialog answer left in " + file.string()}}));

  ASSERT_EQ(unsetenv("TOMELIN_TEST_DIALOG_ANSWERS"), 0);
  // The file holds an answer again, yet the dialog is refused: the variable turns this on, not the
  // presence of the file.
  std::ofstream(file) << "[true]";
  EXPECT_EQ(answer("plugin:dialog|ask"),
            Json({{"ok", false}, {"error", "Not available in browser mode: plugin:dialog|ask needs the desktop window"}}));
}

// POST /upload with the given name header (and batch, folder); answers the response.
httplib::Result upload(httplib::Client& client, const std::string& token, const std::string& name,
                       const std::string& body, const std::string& batch = "b1", const std::string& folder = "") {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  // Values go into the query unencoded, so callers pass names and folders already percent-encoded.
  // An empty folder leaves the parameter out, while an empty name or batch is sent as empty.
  std::string path = "/upload?batch=" + batch + "&name=" + name + (folder.empty() ? "" : "&folder=" + folder);
  return client.Post(path.c_str(), headers, body, "application/octet-stream");
}

std::string readWhole(const fs::path& file) {
  // Binary mode keeps the bytes as stored. A file that cannot be opened gives "", so comparing
  // with non-empty content fails as it should.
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
    // Built by hand because the upload helper has no way to add an Origin header.
    httplib::Headers headers = c.extra;
    if (!c.token.empty()) headers.emplace("Authorization", "Bearer " + c.token);
    auto res = client->Post("/upload?batch=b1&name=a.epub", headers, bytes, "application/octet-stream");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
  }
  // A refused upload must leave no file behind, not merely answer 403.
  EXPECT_FALSE(fs::exists(data / "uploads" / "b1" / "a.epub"));

  // %C3%A9 is the UTF-8 form of é and %20 is a space, so the staged name shows that the query was
  // decoded.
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
  // With ".epub" this makes 305 bytes. The accepted result keeps 195 of the x and the extension,
  // 200 in all, so shortening takes from the stem.
  std::string longStem(300, 'x');
  // The name is decoded once and reduced to its last part, with backslashes counting as
  // separators: "..%2F..%2Fy.epub" becomes "../../y.epub" and then "y.epub". What leaves no usable
  // name is refused, as are control characters and invalid UTF-8, while "%ZZ" is no valid escape
  // and stays as written. Batch and folder are not cleaned in this way: a batch with a slash or
  // over 64 characters, or a folder with "..", an empty part or a leading slash, is refused.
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
  // These are the two folders directly above uploads/, where a name or folder that climbed out
  // could have landed.
  EXPECT_FALSE(fs::exists(root.path() / "x.epub"));
  EXPECT_FALSE(fs::exists(data / "x.epub"));

  // A name already taken in the batch gets a number before its extension.
  for (std::string expected : {"Twice.epub", "Twice (2).epub", "Twice (3).epub"}) {
    // The body is the expected name, so the content check shows which upload wrote the file. The
    // batch is not used before, so the first name stays without a number.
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
  // The write is buffered, so a refusal by the kernel may only show when the stream is closed; its
  // state is therefore read after close().
  clear.close();
  return clear ? 0 : -1;
}
long peakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of the label; stol passes over the blanks that follow and stops
    // before the unit. Systems without this file or line fall through to -1.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(BrowserServerTest, UploadStreamsALargeBodyToDisk) {
  constexpr size_t kSize = 50u << 20;
  // Each byte follows from its offset alone, so the check at the end needs no copy of the body,
  // which would itself raise the memory peak being measured.
  auto byteAt = [](size_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  bool peakReset = resetPeakMemory() == 0;
  // Client and server run in this one process, so the peak covers both ends of the transfer.
  long before = peakMemoryKiB();
  auto res = client->Post(
      "/upload?batch=big&name=big.pdf", {{"Authorization", "Bearer " + server.token()}},
      kSize,
      [&](size_t offset, size_t length, httplib::DataSink& sink) {
        // The client calls this again with a new offset until all 50 MiB are sent; the 256 KiB
        // limit keeps the sending side's own memory small.
        std::string chunk(std::min<size_t>(length, 256 * 1024), '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = byteAt(offset + i);
        return sink.write(chunk.data(), chunk.size());
      },
      "application/octet-stream");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // Taken before the file is read back, so the buffer for the comparison does not count.
  long after = peakMemoryKiB();

  fs::path staged = Json::parse(res->body)["result"]["path"].get<std::string>();
  ASSERT_EQ(fs::file_size(staged), kSize);
  std::ifstream in(staged, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  size_t offset = 0, mismatches = 0;
  // A read that comes up short fails but may still have delivered bytes, so gcount decides. Here
  // 50 full blocks of 1 MiB are followed by a read of zero bytes, which ends the loop.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) mismatches += buffer[i] != byteAt(offset + i);
    offset += static_cast<size_t>(in.gcount());
  }
  EXPECT_EQ(offset, kSize);
  EXPECT_EQ(mismatches, 0u);
  // Neither side held the body: the peak grew by far less than its 50 MiB.
  if (peakReset && before > 0) {
    // Both values are in KiB, so the allowance is 16 MiB against a body of 50 MiB.
    EXPECT_LT(after - before, 16 * 1024) << "peak KiB before " << before << ", after " << after;
  }
}

TEST_F(BrowserServerTest, UploadCutOffMidwayLeavesNoFile) {
  // Uses a plain socket because the test must close only its sending half, which RawConnection
  // does not offer.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The head promises 100000 bytes but only 1000 follow, so the server has begun on the body when
  // the end of input arrives.
  std::string request = "POST /upload?batch=cut&name=cut.epub HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(server.port()) + "\r\nAuthorization: Bearer " + server.token() +
                        "\r\nContent-Length: 100000\r\n\r\n" +
                        std::string(1000, 'x');
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::shutdown(fd, SHUT_WR);
  char reply[512];
  // Reads until the server ends the connection, so the folder is not inspected while the request
  // is still open.
  while (::read(fd, reply, sizeof reply) > 0) {
  }
  ::close(fd);
  // The batch folder itself may or may not be there; what counts is that no partial file is in it.
  EXPECT_TRUE(!fs::exists(data / "uploads" / "cut") || fs::is_empty(data / "uploads" / "cut"));
}

TEST_F(BrowserServerTest, StartingClearsWhatEarlierRunsLeftInUploads) {
  fs::create_directories(data / "uploads" / "old-batch");
  std::ofstream(data / "uploads" / "old-batch" / "half.epub") << "half";
  // Never bound or started: constructing the server is enough to clear uploads. A LimitedServer
  // does the same to the shared data folder, so files a test wants to keep there must be staged
  // after it is created.
  BrowserServer again(core, ui.path(), randomToken());
  EXPECT_FALSE(fs::exists(data / "uploads"));
  EXPECT_TRUE(fs::exists(data / "books" / "b1.epub"));
}

// A second server over the same core, with limits of its own.
struct LimitedServer {
  LimitedServer(service::Core& core, const fs::path& ui, http::Limits limits)
      : server(core, ui, randomToken(), limits) {
    // Bound before the thread starts, so the port is known as soon as the constructor returns.
    server.bind(0);
    thread = std::thread([this] { server.listen(); });
  }
  ~LimitedServer() {
    // stop() makes listen() return; joining first would wait for ever.
    server.stop();
    thread.join();
  }
  BrowserServer server;
  std::thread thread;
};

TEST_F(BrowserServerTest, SlowHeadsFromManyClientsDoNotKeepThePageOut) {
  // Each opens a request and sends its head a byte at a time, never finishing it.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    // No blank line follows, so each of the 300 heads stays unfinished and its connection stays in
    // the reading stage.
    slow.back()->send("GET / HTTP/1.1\r\nX-Slow: ");
  }
  // They keep trickling while the page asks.
  std::atomic<bool> asked{false};
  std::thread trickle([&] {
    while (!asked) {
      for (auto& c : slow) c->send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  client->set_read_timeout(30, 0);
  auto answer = invoke({{"name", "host.ready"}}, server.token());
  int page = status("/");
  // The trickle thread is ended before any ASSERT, because a failed ASSERT returns from the test
  // and destroying a thread that is still joinable would terminate the process.
  asked = true;
  trickle.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(withoutEventNumber(answer->body), Json({{"ok", true}, {"result", true}}));
  EXPECT_EQ(page, 200);
}

TEST_F(BrowserServerTest, OpenEventStreamsHoldNoRequestThread) {
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 100; ++i) {
    streams.push_back(std::make_unique<RawConnection>(server.port()));
    streams.back()->send(head(server.port(), "GET " + withToken("/events")));
    // Waiting for each greeting makes sure all 100 streams are established before the other
    // requests are made and the event is published.
    ASSERT_NE(streams.back()->receive(": connected\n\n").find(": connected"), std::string::npos) << i;
  }
  client->set_read_timeout(30, 0);
  EXPECT_EQ(status(withToken("/data/books/b1.epub")), 200);
  auto answer = invoke({{"name", "host.ready"}}, server.token());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);

  // Every stream still gets every event.
  core.events().publish("sync-changed", Json::array({"books"}));
  for (auto& stream : streams) {
    EXPECT_NE(stream->receive("data: [\"books\"]\n\n").find("event: sync-changed\ndata: [\"books\"]\n\n"),
              std::string::npos);
  }
}

TEST_F(BrowserServerTest, ReadersThatDoNotTakeTheirAnswersHoldNoWorker) {
  // Large enough that socket buffers of ordinary size cannot take the whole answer, so the server
  // is left with data it cannot send.
  std::ofstream(ui.path() / "assets" / "big.bin", std::ios::binary) << std::string(16u << 20, 'b');
  http::Limits limits;
  // Ten unread answers against three workers: if sending an answer kept a worker busy until the
  // client had read it, none would be left for the page.
  limits.workers = 3;
  limits.reservedWorkers = 1;
  LimitedServer limited(core, ui.path(), limits);
  int port = limited.server.port();

  std::vector<std::unique_ptr<RawConnection>> stuck;
  for (int i = 0; i < 10; ++i) {
    stuck.push_back(std::make_unique<RawConnection>(port));
    stuck.back()->send(head(port, "GET /assets/big.bin"));
  }
  for (auto& c : stuck) c->receive("HTTP/1.1 200 OK");  // each answer has begun, and is then not read

  // The fixture's client talks to the other server, so this one gets its own client and, below,
  // its own token.
  httplib::Client page("127.0.0.1", port);
  page.set_read_timeout(10, 0);
  auto res = page.Get("/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto answer = page.Post("/invoke", {{"Authorization", "Bearer " + limited.server.token()}},
                          R"({"name": "host.ready"})", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(withoutEventNumber(answer->body), Json({{"ok", true}, {"result", true}}));
}

TEST_F(BrowserServerTest, AHeadMustBeCompleteWithinItsDeadlineHoweverSteadilyItTrickles) {
  http::Limits limits;
  limits.headDeadline = std::chrono::milliseconds(300);
  LimitedServer limited(core, ui.path(), limits);
  int port = limited.server.port();

  RawConnection idle(port);
  RawConnection trickling(port);
  // More than 2000 bytes at 10 ms each would take over 20 seconds, far past the 300 ms deadline.
  // The server should cut it off after some dozens of bytes, even though no single pause is long.
  std::string request = head(port, "GET /index.html", "X-Long: " + std::string(2000, 'a') + "\r\n");
  size_t sent = 0;
  for (; sent < request.size() && !trickling.closedByServer(); ++sent) {
    trickling.send(request.substr(sent, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(sent, request.size()) << "the server waited for the whole trickled head";
  // Nothing is sent before the close, not even an error answer.
  EXPECT_EQ(trickling.receive(), "");
  EXPECT_EQ(idle.receive(), "");  // an idle connection is closed as well

  // A head sent at once is answered, and the kept-alive connection then waits for the next one.
  RawConnection prompt(port);
  prompt.send(head(port, "GET /index.html"));
  // The marker is the end of the page. The connection stays open after the answer, so waiting for
  // a close would not end here.
  EXPECT_EQ(prompt.receive("</script>").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(BrowserServerTest, ACommandBodyOverTheCapIsRefusedBeforeItIsRead) {
  RawConnection connection(server.port());
  // The head announces 200 MB but only a few bytes are sent. An answer at all shows that the
  // decision rests on Content-Length and the server did not wait for the body.
  connection.send(head(server.port(), "POST /invoke",
                       "Authorization: Bearer " + server.token() + "\r\nContent-Type: application/json\r\n"
                       "Content-Length: 200000000\r\n"));
  connection.send("{\"name\": \"host.ready\", \"args\": {\"padding\": \"");
  // Without a marker this reads up to the close, so the server is also expected to end the
  // connection after refusing.
  std::string answer = connection.receive();
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
  // The JSON library writes keys in sorted order, so "error" precedes "ok" in the raw text.
  EXPECT_NE(answer.find(R"({"error":"The request is too large for a command","ok":false})"), std::string::npos);
}

TEST_F(BrowserServerTest, AnUploadThatKeepsMovingOutlastsTheHeadDeadlineAndOneThatStallsIsCut) {
  http::Limits limits;
  limits.headDeadline = std::chrono::milliseconds(100);
  // Longer than the 50 ms pauses of the moving upload, so those never count as a stall.
  limits.stallLimit = std::chrono::milliseconds(400);
  LimitedServer limited(core, ui.path(), limits);
  int port = limited.server.port();
  std::string authorization = "Authorization: Bearer " + limited.server.token() + "\r\n";

  RawConnection moving(port);
  moving.send(head(port, "POST /upload?batch=slow&name=moving.epub", authorization + "Content-Length: 4000\r\n"));
  // Eight pieces of 500 bytes make the announced 4000, and eight pauses of 50 ms take at least 400
  // ms, four times the head deadline.
  for (int i = 0; i < 8; ++i) {  // well past the head deadline in all
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    moving.send(std::string(500, 'm'));
  }
  // "}}" closes the result object and the answer around it. The connection stays open afterwards,
  // so a marker is needed.
  std::string answer = moving.receive("}}");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_EQ(fs::file_size(data / "uploads" / "slow" / "moving.epub"), 4000u);

  RawConnection stalled(port);
  stalled.send(head(port, "POST /upload?batch=slow&name=stalled.epub", authorization + "Content-Length: 4000\r\n"));
  // Only 500 of 4000 bytes follow, and then nothing, so this upload runs into the stall limit.
  stalled.send(std::string(500, 's'));
  stalled.receive();  // the server gives up on the body and ends the connection
  EXPECT_FALSE(fs::exists(data / "uploads" / "slow" / "stalled.epub"));
}

TEST_F(BrowserServerTest, AKeptAliveConnectionAnswersRequestsSentTogetherInOrder) {
  RawConnection connection(server.port());
  std::string body = R"({"name": "host.ready"})";
  // All three requests leave in one send, so the server has to find where each ends, including the
  // command's body by its Content-Length. The last asks for a close, which lets receive() end
  // without a marker.
  connection.send(head(server.port(), "GET /assets/app.js") +
                  head(server.port(), "POST /invoke",
                       "Authorization: Bearer " + server.token() + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n") +
                  body + head(server.port(), "GET /index.html", "Connection: close\r\n"));
  std::string answers = connection.receive();
  size_t script = answers.find("console.log(1)");
  size_t command = answers.find(R"("ok":true,"result":true})");
  size_t page = answers.find("<!doctype html>");
  EXPECT_EQ(answers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  // Checking page alone is enough: npos is the largest value, so with page found, the two
  // comparisons below also fail if script or command is missing.
  ASSERT_NE(page, std::string::npos) << answers;
  EXPECT_LT(script, command);
  EXPECT_LT(command, page);
}

TEST_F(BrowserServerTest, UiFilesGoAsBuiltWithValidatorsAndContentNamedAssetsAreKeptForGood) {
  std::string bundle = "export const app = " + std::string(4000, '1') + ";";
  std::ofstream(ui.path() / "assets" / "main-BnyD_-j2.js") << bundle;
  // Compression is offered on purpose; the bundle must still come back byte for byte and without a
  // Content-Encoding.
  httplib::Headers acceptsCompression = {{"Accept-Encoding", "gzip, deflate, br"}};

  auto asset = client->Get("/assets/main-BnyD_-j2.js", acceptsCompression);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 200);
  EXPECT_EQ(asset->body, bundle);
  EXPECT_FALSE(asset->has_header("Content-Encoding"));
  EXPECT_EQ(asset->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  struct Case {
    std::string path;
    std::string cacheControl;
  };
  // app.js also lies under assets/, yet must be asked about again each time. The long lifetime
  // goes to the name with the extra part before its extension, not to the folder.
  for (const Case& c : std::vector<Case>{{"/", "no-cache"}, {"/assets/app.js", "no-cache"},
                                         {"/assets/main-BnyD_-j2.js", "public, max-age=31536000, immutable"}}) {
    auto first = client->Get(c.path.c_str(), acceptsCompression);
    ASSERT_TRUE(first) << c.path;
    EXPECT_EQ(first->get_header_value("Cache-Control"), c.cacheControl) << c.path;
    std::string tag = first->get_header_value("ETag");
    ASSERT_FALSE(tag.empty()) << c.path;
    EXPECT_FALSE(first->get_header_value("Last-Modified").empty()) << c.path;
    auto again = client->Get(c.path.c_str(), {{"If-None-Match", tag}});
    ASSERT_TRUE(again) << c.path;
    EXPECT_EQ(again->status, 304) << c.path;
    // A 304 carries no body; the browser goes on using its stored copy.
    EXPECT_EQ(again->body, "") << c.path;
  }

  // A rebuilt file gets a new validator, so the old one no longer matches.
  auto before = client->Get("/");
  std::ofstream(ui.path() / "index.html") << "<!doctype html><title>rebuilt</title>";
  // Sends the validator from before the rebuild; a 304 here would keep the old page in the
  // browser.
  auto after = client->Get("/", {{"If-None-Match", before->get_header_value("ETag")}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->body, "<!doctype html><title>rebuilt</title>");
}

TEST_F(BrowserServerTest, DataAnswersByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  };
  const std::string whole("PK\x03\x04 book bytes", 15);
  // The file has 15 bytes, offsets 0 to 14. "-5" means the last five, so 15 - 5 = 10 to 14, and an
  // end of 99 is cut to 14. A start of 15 is past the last byte and gives 416. Several ranges or
  // an unreadable one are ignored and the whole file is sent. An empty contentRange means the
  // header is absent.
  const std::vector<Case> cases = {
      {"bytes=5-8", 206, "book", "bytes 5-8/15"},
      {"bytes=10-", 206, "bytes", "bytes 10-14/15"},
      {"bytes=-5", 206, "bytes", "bytes 10-14/15"},
      {"bytes=10-99", 206, "bytes", "bytes 10-14/15"},
      {"bytes=15-", 416, "", "bytes */15"},
      {"bytes=0-1,4-5", 200, whole, ""},  // several ranges: the whole file
      {"bytes=x-y", 200, whole, ""},
  };
  for (const Case& c : cases) {
    auto res = client->Get(withToken("/data/books/b1.epub").c_str(), {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    // For 416 only the status and Content-Range are fixed; an error text in the body is allowed.
    if (c.status != 416) {
      EXPECT_EQ(res->body, c.body) << c.range;
    }
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.range;
  }
}

TEST_F(BrowserServerTest, DataRefusesALinkSwappedInAfterThePathWasChecked) {
  service::beforeOpenForTests = [&](const fs::path& path) {
    // The hook can be called for other paths or more than once, so it acts only on the book and
    // only while that is still a real file.
    if (path.filename() != "b1.epub" || fs::is_symlink(path)) return;
    fs::remove(path);
    fs::create_symlink(outside.path() / "secret.txt", path);
  };
  auto res = client->Get(withToken("/data/books/b1.epub").c_str());
  // Cleared before any ASSERT can return, since the hook holds references into this test and would
  // outlive it.
  service::beforeOpenForTests = nullptr;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body.find("secret"), std::string::npos);
}

TEST_F(BrowserServerTest, AnUploadFolderSwappedForALinkIsNotFollowed) {
  service::beforeOpenForTests = [&](const fs::path& path) {
    // Here the batch folder is what gets swapped, so the file name itself is harmless and only the
    // folder above it leads out.
    if (path.filename() != "swapped" || fs::is_symlink(path)) return;
    fs::remove_all(path);
    fs::create_directory_symlink(outside.path(), path);
  };
  auto res = client->Post("/upload?batch=swapped&name=x.epub", {{"Authorization", "Bearer " + server.token()}},
                          "bytes", "application/octet-stream");
  service::beforeOpenForTests = nullptr;
  ASSERT_TRUE(res);
  // Unlike the read above, which is refused with 403, an upload that cannot open its folder is
  // reported as a server error.
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(Json::parse(res->body)["ok"], false);
  // The decisive check: had the link been followed, the file would be in the outside folder.
  EXPECT_FALSE(fs::exists(outside.path() / "x.epub"));
}

TEST(BrowserServerToken, IsRandomHexPerRun) {
  std::string a = randomToken(), b = randomToken();
  // 64 lowercase hex digits stand for 32 bytes. The form also lets the token go into a URL query
  // without encoding.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace tomelin::cli
