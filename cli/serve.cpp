#include "cli/serve.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "cli/upload.h"
#include "core/service/core.h"
#include "core/service/file_commands.h"
#include "core/service/ui_files.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

namespace fs = std::filesystem;
using service::Json;

namespace {

// How often an idle event stream sends a comment line; a closed connection is noticed at that write.
constexpr auto kKeepAlive = std::chrono::seconds(5);

const char* const kNativeOnly[] = {"plugin:dialog|",  "plugin:window|",  "plugin:webview|", "plugin:opener|",
                                   "plugin:updater|", "plugin:process|", "capture_page",    "open_in_mini_browser"};

bool isNativeOnly(const std::string& name) {
  for (const char* prefix : kNativeOnly) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// For end-to-end tests only: when TOMELIN_TEST_DIALOG_ANSWERS names a JSON file holding a list, the file
// chooser and the question box answer its first element, and the file keeps the rest. Without the variable
// these services stay unavailable, as in any browser.
std::optional<Json> testDialogAnswer(const std::string& name) {
  if (name != "plugin:dialog|open" && name != "plugin:dialog|ask") return std::nullopt;
  const char* file = std::getenv("TOMELIN_TEST_DIALOG_ANSWERS");
  if (!file || !*file) return std::nullopt;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::ifstream in(file, std::ios::binary);
  Json answers = in ? Json::parse(in, nullptr, false) : Json();
  in.close();
  if (!answers.is_array() || answers.empty())
    return Json{{"ok", false}, {"error", std::string("No test dialog answer left in ") + file}};
  Json answer = answers.front();
  answers.erase(answers.begin());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << answers.dump();
  return Json{{"ok", true}, {"result", answer}};
}

// One open /events connection: the lines waiting to be written to it.
struct EventStream {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> pending;
  bool greeted = false;
  bool closed = false;
};

}  // namespace

struct BrowserServer::State {
  service::Core& core;
  std::optional<fs::path> uiFolder;
  std::string token;
  int port = -1;
  httplib::Server server;

  std::mutex streamsMutex;
  std::set<std::shared_ptr<EventStream>> streams;
  std::function<void()> unsubscribe;

  State(service::Core& c, std::optional<fs::path> ui, std::string t)
      : core(c), uiFolder(std::move(ui)), token(std::move(t)) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  bool hostAllowed(const httplib::Request& req) const {
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port)) return false;
    return !req.has_header("Origin") || req.get_header_value("Origin") == origin();
  }

  bool tokenMatches(const std::string& given) const {
    return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
  }

  bool tokenGiven(const httplib::Request& req) const {
    const std::string bearer = "Bearer ";
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind(bearer, 0) == 0 && tokenMatches(auth.substr(bearer.size()))) return true;
    return req.has_param("token") && tokenMatches(req.get_param_value("token"));
  }

  void broadcast(const std::string& name, const Json& data) {
    std::string text = "event: " + name + "\ndata: " + dumpJson(data) + "\n\n";
    std::lock_guard lock(streamsMutex);
    for (const auto& stream : streams) {
      std::lock_guard streamLock(stream->mutex);
      stream->pending.push_back(text);
      stream->wake.notify_one();
    }
  }

  void closeStreams() {
    std::lock_guard lock(streamsMutex);
    for (const auto& stream : streams) {
      std::lock_guard streamLock(stream->mutex);
      stream->closed = true;
      stream->wake.notify_one();
    }
  }

  void routes();
  void invoke(const httplib::Request& req, httplib::Response& res);
  void events(httplib::Response& res);
  void data(const std::string& relative, httplib::Response& res);
  void uiFile(const std::string& path, httplib::Response& res);
};

void BrowserServer::State::routes() {
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    bool needsToken = req.path == "/invoke" || req.path == "/upload" || req.path == "/events" ||
                      req.path.rfind("/data/", 0) == 0;
    if (!hostAllowed(req) || (needsToken && !tokenGiven(req))) {
      res.status = 403;
      res.set_content("Forbidden\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
  server.Post("/upload", [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& content) { receiveUpload(core.dataFolder(), req, res, content); });
  server.Get("/events", [this](const httplib::Request&, httplib::Response& res) { events(res); });
  server.Get("/data/(.*)", [this](const httplib::Request& req, httplib::Response& res) { data(req.matches[1], res); });
  server.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) { uiFile(req.matches[1], res); });
}

void BrowserServer::State::invoke(const httplib::Request& req, httplib::Response& res) {
  Json request = Json::parse(req.body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("name") || !request["name"].is_string() ||
      (request.contains("args") && !request["args"].is_object() && !request["args"].is_null())) {
    res.status = 400;
    res.set_content(dumpJson({{"ok", false}, {"error", "The request must be JSON of the form {\"name\": …, \"args\": {…}}"}}),
                    "application/json");
    return;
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
    service::CommandResult result = core.invokeAndWait(name, std::move(args));
    answer = result.ok ? Json{{"ok", true}, {"result", result.value}} : Json{{"ok", false}, {"error", result.error}};
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumpJson(answer), "application/json");
}

void BrowserServer::State::events(httplib::Response& res) {
  auto stream = std::make_shared<EventStream>();
  {
    std::lock_guard lock(streamsMutex);
    streams.insert(stream);
  }
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](size_t, httplib::DataSink& sink) {
        std::string text;
        {
          std::unique_lock lock(stream->mutex);
          if (!stream->greeted) {
            stream->greeted = true;
            text = ": connected\n\n";
          } else {
            stream->wake.wait_for(lock, kKeepAlive, [&] { return stream->closed || !stream->pending.empty(); });
            if (stream->closed) {
              sink.done();
              return true;
            }
            if (stream->pending.empty()) text = ": keep-alive\n\n";
            while (!stream->pending.empty()) {
              text += stream->pending.front();
              stream->pending.pop_front();
            }
          }
        }
        return sink.write(text.data(), text.size());
      },
      [this, stream](bool) {
        std::lock_guard lock(streamsMutex);
        streams.erase(stream);
      });
}

void BrowserServer::State::data(const std::string& relative, httplib::Response& res) {
  fs::path file;
  try {
    file = service::resolveDataPath(core.dataFolder(), relative);
  } catch (const service::CommandError& e) {
    res.status = 403;
    res.set_content(std::string(e.what()) + "\n", "text/plain; charset=utf-8");
    return;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    res.status = 404;
    res.set_content("No such file: " + relative + "\n", "text/plain; charset=utf-8");
    return;
  }
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  auto size = fs::file_size(file, ec);
  if (!*in || ec) {
    res.status = 500;
    res.set_content("Could not read " + relative + "\n", "text/plain; charset=utf-8");
    return;
  }
  // A file of the data folder is never a page of the program: it gets no right to run scripts.
  res.set_header("Content-Security-Policy", "script-src 'none'; object-src 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-store");
  res.set_content_provider(static_cast<size_t>(size), service::contentTypeFor(file),
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buffer[64 * 1024];
                             in->clear();
                             in->seekg(static_cast<std::streamoff>(offset));
                             size_t left = length;
                             while (left > 0) {
                               size_t chunk = std::min(left, sizeof buffer);
                               in->read(buffer, static_cast<std::streamsize>(chunk));
                               auto got = static_cast<size_t>(in->gcount());
                               if (got == 0 || !sink.write(buffer, got)) return false;
                               left -= got;
                             }
                             return true;
                           });
}

void BrowserServer::State::uiFile(const std::string& path, httplib::Response& res) {
  if (!uiFolder) {
    res.status = 503;
    res.set_content(
        "<!doctype html><meta charset=utf-8><title>Tomelin</title>"
        "<p>The user interface is not built yet: run <code>npm run build</code> in <code>ui/</code>.</p>",
        "text/html; charset=utf-8");
    return;
  }
  std::string relative = path.empty() ? "index.html" : path;
  fs::path file;
  try {
    file = service::resolveInsideFolder(*uiFolder, relative);
  } catch (const service::CommandError&) {
    res.status = 403;
    res.set_content("Forbidden\n", "text/plain; charset=utf-8");
    return;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    res.status = 404;
    res.set_content("Not found\n", "text/plain; charset=utf-8");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  res.set_header("Content-Security-Policy", service::kContentSecurityPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-cache");
  res.set_content(bytes, service::contentTypeFor(file));
}

BrowserServer::BrowserServer(service::Core& core, std::optional<fs::path> uiFolder, std::string token)
    : state_(std::make_unique<State>(core, std::move(uiFolder), std::move(token))) {
  clearUploads(core.dataFolder());
  state_->routes();
  State* state = state_.get();
  state_->unsubscribe = core.events().subscribe([state](const std::string& name, const Json& data) {
    state->broadcast(name, data);
  });
}

BrowserServer::~BrowserServer() {
  stop();
  state_->unsubscribe();
}

int BrowserServer::bind(int port) {
  if (port == 0) {
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
  } else {
    state_->port = state_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return state_->port;
}

void BrowserServer::listen() { state_->server.listen_after_bind(); }

void BrowserServer::stop() {
  state_->closeStreams();
  state_->server.stop();
}

int BrowserServer::port() const { return state_->port; }
const std::string& BrowserServer::token() const { return state_->token; }
std::string BrowserServer::url() const { return state_->origin() + "/?token=" + state_->token; }

std::string randomToken() {
  if (sodium_init() < 0) throw std::runtime_error("The random source is not available");
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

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
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto ui = service::findUiFolder(service::executablePath());
  if (!ui) std::cerr << "The user interface is not built yet (run `npm run build` in ui/); serving the bridge only\n";
  service::Core core({store::appDataFolder(), nullptr});
  BrowserServer server(core, ui, randomToken());
  if (server.bind(port) < 0) {
    std::cerr << "Could not listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::thread([&server, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  }).detach();
  std::cout << "Tomelin is serving at " << server.url() << std::endl;
  server.listen();
  return 0;
}

}  // namespace tomelin::cli
