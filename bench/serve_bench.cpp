// Browser mode as a reader meets it: the real `tomelin-cli serve` process (TOMELIN_CLI, else the one built
// beside this benchmark) on a fresh data folder, serving the built interface (TOMELIN_UI_DIR, else ui/dist
// of the source tree). Figures: a command while 300 clients trickle request heads at it, a page load, the
// PDF worker's fetch, and commands on one kept-alive connection.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

fs::path uiFolder() {
  const char* env = std::getenv("TOMELIN_UI_DIR");
  return env && *env ? fs::path(env) : fs::path(TOMELIN_SOURCE_DIR) / "ui" / "dist";
}

// One serving process for the whole run, stopped when the benchmark exits.
class Served {
 public:
  Served() {
    const char* env = std::getenv("TOMELIN_CLI");
    std::string cli = env && *env ? env : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "cli" /
                                           "tomelin-cli").string();
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::setenv("APPDATA", data_.path().c_str(), 1);
      ::setenv("TOMELIN_UI_DIR", uiFolder().c_str(), 1);
      ::execl(cli.c_str(), cli.c_str(), "serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~Served() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  tomelin::testing::TempFolder data_;
  pid_t pid_ = -1;
  int port_ = -1;
  std::string token_;
};

Served& served() {
  static Served instance;
  return instance;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Clients that each open a request and send one more byte of its head every second, reconnecting when
// the server drops them, as a careless or hostile program on the same machine might.
class SlowClients {
 public:
  SlowClients(int port, int count) : port_(port), sockets_(static_cast<size_t>(count), -1) {
    trickle();
    thread_ = std::thread([this] {
      while (!stop_) {
        for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        trickle();
      }
    });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (int fd : sockets_) ::close(fd);
  }
  long reconnects() const { return reconnects_; }

 private:
  void trickle() {
    std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Slow: ";
    for (int& fd : sockets_) {
      char c;
      bool dropped = fd < 0 || ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      if (dropped || ::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
        if (fd >= 0) {
          ::close(fd);
          ++reconnects_;
        }
        fd = connectTo(port_);
        if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      }
    }
  }

  int port_;
  std::vector<int> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};

std::unique_ptr<httplib::Client> freshClient() {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", served().port());
  client->set_connection_timeout(5, 0);
  client->set_read_timeout(5, 0);
  client->set_tcp_nodelay(true);  // as browsers do
  return client;
}

// A command on a fresh connection, as the page's first request after an idle spell makes it.
void BM_CommandWhileSlowClientsTrickle(benchmark::State& state) {
  if (served().port() < 0) return state.SkipWithError("tomelin-cli serve did not start");
  SlowClients slow(served().port(), static_cast<int>(state.range(0)));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let them settle in
  httplib::Headers auth = {{"Authorization", "Bearer " + served().token()}};
  for (auto _ : state) {
    auto res = freshClient()->Post("/invoke", auth, R"({"name":"plugin:fs|exists","args":{"path":"x"}})",
                                   "application/json");
    if (!res || res->status != 200) return state.SkipWithError("no answer within 5 s");
  }
  state.counters["reconnects"] = static_cast<double>(slow.reconnects());
}
BENCHMARK(BM_CommandWhileSlowClientsTrickle)->Arg(0)->Arg(300)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// A first page load: the page and every script and style sheet it names, as a browser asks for them.
void BM_PageLoad(benchmark::State& state) {
  if (served().port() < 0) return state.SkipWithError("tomelin-cli serve did not start");
  std::ifstream in(uiFolder() / "index.html");
  std::string page((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> assets;
  std::regex named(R"re((?:src|href)="(/assets/[^"]+)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), named); it != std::sregex_iterator(); ++it)
    assets.push_back((*it)[1]);
  httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  size_t bytes = 0;
  for (auto _ : state) {
    auto client = freshClient();
    client->set_keep_alive(true);
    client->set_read_timeout(60, 0);
    bytes = 0;
    auto res = client->Get("/", browser);
    if (!res || res->status != 200) return state.SkipWithError("the page did not load");
    bytes += res->body.size();
    for (const std::string& path : assets) {
      auto res = client->Get(path.c_str(), browser);
      if (!res || res->status != 200) return state.SkipWithError("an asset did not load");
      bytes += res->body.size();
    }
  }
  state.counters["files"] = static_cast<double>(assets.size() + 1);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageLoad)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The PDF worker script, fetched each time a PDF is opened.
void BM_PdfWorkerFetch(benchmark::State& state) {
  if (served().port() < 0) return state.SkipWithError("tomelin-cli serve did not start");
  std::string worker;
  for (const auto& entry : fs::directory_iterator(uiFolder() / "assets")) {
    if (entry.path().filename().string().rfind("pdf.worker", 0) == 0) worker = "/assets/" + entry.path().filename().string();
  }
  if (worker.empty()) return state.SkipWithError("no PDF worker in the built interface");
  for (auto _ : state) {
    auto client = freshClient();
    client->set_read_timeout(60, 0);
    auto res = client->Get(worker.c_str(), {{"Accept-Encoding", "gzip, deflate, br"}});
    if (!res || res->status != 200) return state.SkipWithError("the worker did not load");
  }
}
BENCHMARK(BM_PdfWorkerFetch)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Commands one after another on one kept-alive connection, as the page sends them.
void BM_CommandsOnAKeptAliveConnection(benchmark::State& state) {
  if (served().port() < 0) return state.SkipWithError("tomelin-cli serve did not start");
  auto client = freshClient();
  client->set_keep_alive(true);
  httplib::Headers auth = {{"Authorization", "Bearer " + served().token()}};
  for (auto _ : state) {
    auto res = client->Post("/invoke", auth, R"({"name":"host.ready"})", "application/json");
    if (!res || res->status != 200) return state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_CommandsOnAKeptAliveConnection)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
