/*
 * Answers a browser page's requests out of a running core: commands, uploads, an event stream,
 * data files, covers and the built interface. One router checks the host and, where needed, the
 * token before it picks a route. Events travel the other way, from a subscription on the core to
 * the server's broadcast, and each command answer carries the latest event number so that the page
 * can put the two in order. The server must be bound before it listens, because the host check
 * compares with the bound port, and the core must outlive it.
 */
#include "cli/serve.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "cli/http_server.h"
#include "cli/upload.h"
#include "core/library/view/covers.h"
#include "core/service/core.h"
#include "core/service/file_commands.h"
#include "core/service/ui_files.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

namespace fs = std::filesystem;
using service::Json;

namespace {

// A command's request is JSON text; bigger files travel by their own routes, streamed.
constexpr size_t kMaxCommandBody = 8 << 20;

// A file of the data folder is never a page of the program: it gets no right to run scripts. (The
// program's own pages get service::kContentSecurityPolicy.)
constexpr const char* kDataFilePolicy = "script-src 'none'; object-src 'none'";

// These are prefixes: an entry ending in "|" covers a whole family, such as every name that starts
// with "plugin:window|".
const char* const kNativeOnly[] = {"plugin:dialog|",  "plugin:window|",  "plugin:webview|", "plugin:opener|",
                                   "plugin:updater|", "plugin:process|", "capture_page",    "open_in_mini_browser"};

bool isNativeOnly(const std::string& name) {
  for (const char* prefix : kNativeOnly) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Invalid UTF-8 is replaced instead of throwing. The text is a single line, since JSON escapes
// line breaks inside strings, so it fits one data line of the event stream.
std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answerText(http::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void answerJson(http::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumpJson(body), "application/json");
}

// For end-to-end tests only: when TOMELIN_TEST_DIALOG_ANSWERS names a JSON file holding a list, the file
// chooser and the question box answer its first element, and the file keeps the rest. Without the variable
// these services stay unavailable, as in any browser.
std::optional<Json> testDialogAnswer(const std::string& name) {
  if (name != "plugin:dialog|open" && name != "plugin:dialog|ask") return std::nullopt;
  const char* file = std::getenv("TOMELIN_TEST_DIALOG_ANSWERS");
  if (!file || !*file) return std::nullopt;
  // Reading the list and writing back the rest must be one step, or two requests at once could
  // take the same answer.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ifstream in(file, std::ios::binary);
  // Parsing without exceptions gives a discarded value for broken JSON and a missing file gives
  // null. Neither is an array, so both end in the same error as an empty list.
  Json answers = in ? Json::parse(in, nullptr, false) : Json();
  in.close();
  if (!answers.is_array() || answers.empty())
    return Json{{"ok", false}, {"error", std::string("No test dialog answer left in ") + file}};
  Json answer = answers.front();
  answers.erase(answers.begin());
  // A file holding ["a", "b"] answers "a" and keeps ["b"] for the next call.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << answers.dump();
  return Json{{"ok", true}, {"result", answer}};
}

// Vite names every built asset after its content ("assets/main-BnyDLyej.js"): such a file never changes
// under its name, so the browser may keep it for good.
bool isContentNamed(const std::string& relative) {
  if (relative.rfind("assets/", 0) != 0) return false;
  std::string stem = fs::path(relative).stem().string();
  constexpr size_t kHash = 8;
  // For "main-BnyDLyej" the stem has 13 characters, so the dash must stand at index 4. A stem of 9
  // or fewer is refused, as it would leave nothing before the dash.
  if (stem.size() <= kHash + 1 || stem[stem.size() - kHash - 1] != '-') return false;
  // Looks only at the last 8 characters. The hash may itself hold "-" or "_", which is why the
  // dash is found by position and not by searching.
  return stem.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-",
                                stem.size() - kHash) == std::string::npos;
}

std::string httpDate(time_t when) {
  char text[64];
  tm parts{};
  // The _r form fills a local struct, so threads that format dates at the same time share no
  // buffer.
  gmtime_r(&when, &parts);
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

}  // namespace

// What the server's callbacks work on. They hold a pointer to this object, so it is kept on the
// heap by BrowserServer and must stay at one address for as long as the server runs.
struct BrowserServer::State {
  service::Core& core;
  std::optional<fs::path> uiFolder;
  std::string token;
  // Stays -1 until bind() succeeds; the host check and the printed address both depend on it.
  int port = -1;
  http::Server server;
  std::function<void()> unsubscribe;

  State(service::Core& c, std::optional<fs::path> ui, std::string t, http::Limits limits)
      : core(c),
        uiFolder(std::move(ui)),
        token(std::move(t)),
        server(
            limits, [this](const http::Request& req) { return hostAllowed(req) && tokenGiven(req); },
            [this](http::Request& req, http::Response& res) { handle(req, res); }) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Only the literal address passes, so "localhost" is refused, and so is any other name that
  // resolves to this machine. Origin is compared only when sent, because browsers leave it out of
  // ordinary page loads.
  bool hostAllowed(const http::Request& req) const {
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port)) return false;
    return !req.has_header("Origin") || req.get_header_value("Origin") == origin();
  }

  bool tokenMatches(const std::string& given) const {
    // sodium_memcmp needs two buffers of equal length, so the sizes are compared first. Its
    // running time does not tell where the bytes differ.
    return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
  }

  // The query form is there for requests that cannot set a header, such as a browser's
  // EventSource. A wrong header does not end the matter: the parameter is still tried.
  bool tokenGiven(const http::Request& req) const {
    const std::string bearer = "Bearer ";
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind(bearer, 0) == 0 && tokenMatches(auth.substr(bearer.size()))) return true;
    return req.has_param("token") && tokenMatches(req.get_param_value("token"));
  }

  void handle(http::Request& req, http::Response& res);
  void invoke(http::Request& req, http::Response& res);
  void events(http::Response& res);
  void data(const http::Request& req, const std::string& relative, http::Response& res);
  void cover(const http::Request& req, const std::string& bookId, http::Response& res);
  void uiFile(const http::Request& req, const std::string& path, http::Response& res);
};

// Every request comes here: the checks first, then the route.
void BrowserServer::State::handle(http::Request& req, http::Response& res) {
  const std::string& path = req.path;
  // Interface files are left out because the page has to load before it can read the token from
  // its own address. The host check still applies to them.
  bool needsToken = path == "/invoke" || path == "/upload" || path == "/events" || path.rfind("/data/", 0) == 0 ||
                    path.rfind("/covers/", 0) == 0;
  if (!hostAllowed(req) || (needsToken && !tokenGiven(req))) return answerText(res, 403, "Forbidden");
  bool reading = req.method == "GET" || req.method == "HEAD";
  if (path == "/invoke" && req.method == "POST") return invoke(req, res);
  if (path == "/upload" && req.method == "POST") return receiveUpload(core.dataFolder(), req, res);
  if (path == "/events" && reading) return events(res);
  // Drops the "/data/" prefix, so "/data/books/b1.txt" asks for "books/b1.txt" in the data folder.
  if (path.rfind("/data/", 0) == 0 && reading) return data(req, path.substr(6), res);
  // A path under /covers/ that gives no book id falls through to the interface files, after having
  // needed the token all the same.
  if (auto bookId = library::coverBookId(path); bookId && reading) return cover(req, *bookId, res);
  bool posting = path == "/invoke" || path == "/upload";
  if (reading && !posting && path != "/events") return uiFile(req, path.substr(1), res);
  // Reached by a known route with the wrong method: GET on /invoke is told POST, and POST on
  // /events is told GET, HEAD.
  res.set_header("Allow", posting ? "POST" : "GET, HEAD");
  answerText(res, 405, "Method not allowed");
}

void BrowserServer::State::invoke(http::Request& req, http::Response& res) {
  std::string body;
  // Both failures return from inside the switch, so the code after it always has a whole body.
  switch (req.readBody(body, kMaxCommandBody)) {
    case http::Request::Body::Read: break;
    case http::Request::Body::TooLarge:
      return answerJson(res, 413, {{"ok", false}, {"error", "The request is too large for a command"}});
    case http::Request::Body::Failed:
      return answerJson(res, 400, {{"ok", false}, {"error", "The request's body did not arrive whole"}});
  }
  Json request = Json::parse(body, nullptr, false);
  // The order matters: the object test guards contains(), and contains() guards the lookup, which
  // would otherwise add a null entry to the request. Missing or null args are accepted and become
  // an empty object below.
  if (request.is_discarded() || !request.is_object() || !request.contains("name") || !request["name"].is_string() ||
      (request.contains("args") && !request["args"].is_object() && !request["args"].is_null())) {
    return answerJson(res, 400, {{"ok", false}, {"error", "The request must be JSON of the form {\"name\": …, \"args\": {…}}"}});
  }
  std::string name = request["name"];
  Json args = request.contains("args") && request["args"].is_object() ? request["args"] : Json::object();
  Json answer;
  if (name == "host.ready") {
    answer = {{"ok", true}, {"result", true}};
  } else if (auto testAnswer = testDialogAnswer(name)) {
    answer = std::move(*testAnswer);
  } else if (!core.commands().has(name) && isNativeOnly(name)) {
    answer = {{"ok", false}, {"error", "Not available in browser mode: " + name + " needs the desktop window"}};
  } else {
    // Blocks this request until the command has finished, so the event number read below is taken
    // after it.
    service::CommandResult result = core.invokeAndWait(name, std::move(args));
    // Moved into the envelope, not copied: some answers (the library's view) are large.
    answer = result.ok ? Json{{"ok", true}, {"result", std::move(result.value)}}
                       : Json{{"ok", false}, {"error", result.error}};
  }
  // The events the command raised were broadcast before it answered: the page holds this answer back
  // until its stream has brought them, so it never takes the report of its own write for another's.
  answer["lastEvent"] = server.lastEvent();
  // A failed command is still status 200 with "ok" false; the 4xx answers above are for requests
  // that could not be understood.
  answerJson(res, 200, answer);
}

// The stream is handed to the server's watching thread, which writes every later event to it: an open
// stream holds no worker.
void BrowserServer::State::events(http::Response& res) {
  res.set_header("Cache-Control", "no-store");
  // A line starting with a colon is a comment in an event stream: it sends something at once and
  // the page's EventSource ignores it.
  res.set_content(": connected\n\n", "text/event-stream");
  res.eventStream = true;
}

void BrowserServer::State::data(const http::Request& req, const std::string& relative, http::Response& res) {
  service::FileHandle file;
  try {
    std::error_code ec;
    // The error_code form does not throw. A filesystem exception here would not be caught below,
    // which handles only CommandError.
    fs::create_directories(core.dataFolder(), ec);
    file = service::openInsideFolder(core.dataFolder(), relative, O_RDONLY);
  } catch (const service::CommandError& e) {
    return answerText(res, 403, e.what());
  }
  struct stat st {};
  // Asks the open handle and not the path, so size and type belong to the very file that is sent
  // even if the path is replaced meanwhile. A folder is answered as missing.
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return answerText(res, 404, "No such file: " + relative);
  auto size = static_cast<uint64_t>(st.st_size);
  res.set_header("Content-Security-Policy", kDataFilePolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Accept-Ranges", "bytes");
  // pdf.js reads a large PDF by ranges.
  auto range = http::requestedRange(req.get_header_value("Range"), size);
  // A length of 0 marks a range that cannot be met; the answer then names the real size, so the
  // client can ask again.
  if (range && range->second == 0) {
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return answerText(res, 416, "The range lies outside the file");
  }
  // The pair holds a start and a length, while the header wants the last byte: start 100 and
  // length 50 of 1,000 bytes gives "bytes 100-149/1000".
  if (range) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                        std::to_string(range->first + range->second - 1) + "/" + std::to_string(size));
  }
  res.set_file(std::move(file), range ? range->first : 0, range ? range->second : size,
               service::contentTypeFor(relative));
}

// A book's cover from its stored picture. Its address changes with the book row, so the browser keeps
// it for good; the row's update time is also its validator.
void BrowserServer::State::cover(const http::Request& req, const std::string& bookId, http::Response& res) {
  service::CommandResult stored = core.invokeAndWait("library.cover", {{"id", bookId}});
  if (!stored.ok) return answerText(res, 500, "The cover could not be read: " + stored.error);
  // An answer without a "dataUrl" text is treated like a book with no picture and ends in 404, not
  // in an exception.
  auto picture = stored.value.is_object() && stored.value["dataUrl"].is_string()
                     ? library::coverFile(stored.value["dataUrl"].get<std::string>())
                     : std::nullopt;
  if (!picture) return answerText(res, 404, "This book has no cover");
  // The quotes belong to the ETag's syntax and must be in the tag, because the comparison below is
  // with the header as the browser sends it back.
  std::string tag = "\"" + library::coverTag(stored.value["updatedAt"].is_string() ? stored.value["updatedAt"].get<std::string>() : "") + "\"";
  res.set_header("Content-Security-Policy", kDataFilePolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "private, max-age=31536000, immutable");
  res.set_header("ETag", tag);
  if (req.get_header_value("If-None-Match") == tag) {
    // The headers set above go out with the 304 too, so the browser's stored copy keeps its
    // lifetime and tag.
    res.status = 304;
    return;
  }
  res.set_content(std::move(picture->bytes), picture->type);
}

// The built files are sent as they are (no compression: this is a loopback connection). Content-named
// assets are cached for good; every other file is checked again each time by its validator, which
// costs a 304 when it did not change.
void BrowserServer::State::uiFile(const http::Request& req, const std::string& path, http::Response& res) {
  // Without a built interface only this route answers 503; commands, events and data files keep
  // working.
  if (!uiFolder) {
    res.status = 503;
    res.set_content(
        "<!doctype html><meta charset=utf-8><title>Tomelin</title>"
        "<p>The user interface is not built yet: run <code>npm run build</code> in <code>ui/</code>.</p>",
        "text/html; charset=utf-8");
    return;
  }
  std::string relative = path.empty() ? "index.html" : path;
  service::FileHandle file;
  try {
    file = service::openInsideFolder(*uiFolder, relative, O_RDONLY);
  } catch (const service::CommandError&) {
    return answerText(res, 403, "Forbidden");
  }
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return answerText(res, 404, "Not found");

  char tag[64];
  // Size and modification time in nanoseconds, both in hex: 255 bytes changed one second after the
  // epoch gives "ff-3b9aca00". Two such numbers take at most 33 characters, so the buffer cannot
  // run short.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec));
  res.set_header("Content-Security-Policy", service::kContentSecurityPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  // "no-cache" lets the browser keep a copy but makes it ask first. index.html needs that, because
  // it names the current assets and a stale one would point to old files.
  res.set_header("Cache-Control", isContentNamed(relative) ? "public, max-age=31536000, immutable" : "no-cache");
  res.set_header("ETag", tag);
  res.set_header("Last-Modified", httpDate(st.st_mtim.tv_sec));
  if (req.get_header_value("If-None-Match") == tag) {
    res.status = 304;
    return;
  }
  res.set_file(std::move(file), 0, static_cast<uint64_t>(st.st_size), service::contentTypeFor(relative));
}

BrowserServer::BrowserServer(service::Core& core, std::optional<fs::path> uiFolder, std::string token,
                             http::Limits limits)
    : state_(std::make_unique<State>(core, std::move(uiFolder), std::move(token), limits)) {
  // Done before the port is bound, so it cannot remove a file that a request of this run has
  // staged.
  clearUploads(core.dataFolder());
  State* state = state_.get();
  // The callback may run for any event until the destructor unsubscribes, so it holds the State,
  // which lives longer than the subscription.
  state_->unsubscribe = core.events().subscribe([state](const std::string& name, const Json& data) {
    state->server.broadcast(name, dumpJson(data));
  });
}

BrowserServer::~BrowserServer() {
  // Unsubscribes first, so that events raised from here on are not sent to a server that is
  // stopping and about to be destroyed.
  state_->unsubscribe();
  stop();
}

int BrowserServer::bind(int port) {
  // With port 0 the system picks one, and the picked number is kept here. Until this has run, no
  // request could pass the host check.
  state_->port = state_->server.bind(port);
  return state_->port;
}

void BrowserServer::listen() { state_->server.run(); }

void BrowserServer::stop() { state_->server.stop(); }

int BrowserServer::port() const { return state_->port; }
const std::string& BrowserServer::token() const { return state_->token; }
// Usable only after a successful bind, since the port is part of it.
std::string BrowserServer::url() const { return state_->origin() + "/?token=" + state_->token; }

std::string randomToken() {
  // sodium_init answers 1 when the library was already set up, so only a negative value is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("The random source is not available");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // Two hex digits for each of the 32 bytes and one place for the closing zero: 65 characters for
  // a token of 64.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Accepts "--port 8080" and "--port=8080", the last one winning; without either the port is 0 and
// the system chooses. Returns 2 for bad arguments, 1 when the port cannot be bound and 0 after an
// ordered stop.
int serveCommand(int argc, char** argv) {
  int port = 0;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    if (a == "--port" && i + 1 < argc) value = argv[++i];
    else if (a.rfind("--port=", 0) == 0) value = a.substr(7);
    else {
      std::cerr << "usage: tomelin-cli serve [--port N]\n";
      return 2;
    }
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    // "80x" is refused because parsing stops at the "x". An empty value needs its own test, as it
    // would otherwise read as 0. A number too big for a long comes back as the largest long and
    // fails the range test.
    if (value.empty() || *end != '\0' || n < 0 || n > 65535) {
      std::cerr << "The port must be a number from 0 to 65535\n";
      return 2;
    }
    port = static_cast<int>(n);
  }

  // Interrupts are taken by one thread that stops the server, so the core shuts down in order.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // Must come before the core and the server exist: new threads inherit this mask, and one started
  // earlier could take the signal and end the process at once.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the browser has closed then returns an error, where the default action
  // would end the process.
  signal(SIGPIPE, SIG_IGN);

  auto ui = service::findUiFolder(service::executablePath());
  if (!ui) std::cerr << "The user interface is not built yet (run `npm run build` in ui/); serving the bridge only\n";
  service::Core core({store::appDataFolder(), nullptr});
  BrowserServer server(core, ui, randomToken());
  // Bound before the address is printed, as the real port is not known earlier.
  if (server.bind(port) < 0) {
    std::cerr << "Could not listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // The thread inherits the blocked mask, which sigwait needs. It gets its own copy of the set and
  // only asks the server to stop. The main thread then returns from listen() and destroys the
  // server before the core, in reverse order of their declaration.
  std::thread([&server, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  }).detach();
  // endl flushes, so a program reading this line through a pipe gets it before listen() blocks.
  std::cout << "Tomelin is serving at " << server.url() << std::endl;
  server.listen();
  return 0;
}

}  // namespace tomelin::cli
