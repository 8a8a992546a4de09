/*
 * Runs server processes as children of the test program and talks to them over HTTP and through
 * files in a temporary folder. The constructor writes an empty script, launches the server and
 * takes its address and key from its output; send needs both. Extra servers are launched over the
 * same data folder. The pids go into one list, which the destructor uses to stop them before it
 * removes the folder.
 */
#include "cloud/testing/cloud_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include <httplib.h>

namespace tomelin::cloud::testing {

namespace fs = std::filesystem;

namespace {

std::mutex processesMutex;
// Kept in launch order, which stopAll relies on.
std::vector<pid_t> processes;

struct Started {
  pid_t pid;
  std::string url;
  std::string key;
};

// Runs tomelin-cloud with `arguments` and reads its two lines (address and key).
Started launch(const std::vector<std::string>& arguments, const fs::path& log) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output becomes the pipe, so the parent can read the address and key
    // from it. Errors are appended to the log instead.
    dup2(pipeFds[1], 1);
    FILE* err = std::fopen(log.c_str(), "a");
    if (err) dup2(fileno(err), 2);
    close(pipeFds[0]);
    std::vector<char*> argv;
    std::string binary = TOMELIN_CLOUD_BINARY;
    argv.push_back(binary.data());
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the parent then sees the output end without the two lines.
    _exit(127);
  }
  // The parent must give up its own write end, or fgets would never see the end of the output of a
  // child that died early.
  close(pipeFds[1]);
  {
    std::lock_guard lock(processesMutex);
    processes.push_back(pid);
  }
  FILE* out = fdopen(pipeFds[0], "r");
  Started started{pid, "", ""};
  char line[512];
  // Blocks until both lines have come, in either order, or the output ends.
  while ((started.url.empty() || started.key.empty()) && std::fgets(line, sizeof line, out)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // 28 is the length of the prefix, and 17 that of the key's prefix below, so only the value
    // after it is kept.
    if (text.rfind("Tomelin cloud is serving at ", 0) == 0) started.url = text.substr(28);
    if (text.rfind("Publishable key: ", 0) == 0) started.key = text.substr(17);
  }
  std::fclose(out);
  // The output ended too soon; the log goes into the exception so that the test's failure shows
  // the cause.
  if (started.url.empty() || started.key.empty()) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    throw std::runtime_error("tomelin-cloud did not start:\n" + text);
  }
  return started;
}

void stopAll() {
  std::lock_guard lock(processesMutex);
  // Newest first, so extra servers end before the first one, whose data folder they share. waitpid
  // lets each finish before the next is signalled.
  for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
    kill(*it, SIGTERM);
    int status = 0;
    waitpid(*it, &status, 0);
  }
  processes.clear();
}

}  // namespace

CloudProcess::CloudProcess() {
  std::random_device rd;
  folder_ = fs::path("/tmp") / ("tomelin-cloud-test-" + std::to_string(rd() % 1000000000));
  fs::create_directories(folder_);
  // Written before the launch, since the server is given this file's path.
  script(Json::array());
  // Port 0 leaves the choice of a free port to the system, which is why the address has to be read
  // back from the output.
  auto started = launch({"serve", "--port", "0", "--data", (folder_ / "data").string(), "--ai-script",
                         (folder_ / "script.json").string(), "--ai-requests-per-minute",
                         std::to_string(kAiRequestsPerMinute), "--file-size-limit", std::to_string(kFileSizeLimit)},
                        folder_ / "server.log");
  url_ = started.url;
  key_ = started.key;
  pid_ = started.pid;
}

CloudProcess::~CloudProcess() {
  stopAll();
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

CloudProcess& CloudProcess::shared() {
  // Built on the first call, even if several threads make it at once, and destroyed at normal
  // exit, which stops the servers.
  static CloudProcess process;
  return process;
}

std::string CloudProcess::jwtSecret() const {
  std::ifstream in(folder_ / "data" / "jwt-secret");
  std::string secret;
  std::getline(in, secret);
  return secret;
}

void CloudProcess::script(const Json& answers) const {
  // Writes beside the target and renames over it, so a reader finds either the old script or the
  // whole new one. The temporary stream is closed, and so flushed, at the end of its statement,
  // before the rename.
  fs::path temp = folder_ / "script.json.new";
  std::ofstream(temp) << answers.dump();
  fs::rename(temp, folder_ / "script.json");
}

Json CloudProcess::received() const {
  Json out = Json::array();
  std::ifstream in(folder_ / "script.json.received");
  // One JSON text per line. A line that does not parse is kept as a discarded value instead of
  // throwing.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line, nullptr, false));
  return out;
}

Account CloudProcess::signUp(const std::string& tag, const Json& metadata) const {
  static std::atomic<int> counter{0};
  std::string email = tag + "-" + std::to_string(++counter) + "-" + std::to_string(getpid()) + "@example.org";
  Answer answer = send("POST", "/auth/v1/signup", "",
                       Json{{"email", email}, {"password", "correct horse"}, {"data", metadata}}.dump());
  Json body = answer.json();
  if (answer.status != 200 || !body.contains("access_token"))
    throw std::runtime_error("sign-up failed: " + std::to_string(answer.status) + " " + answer.body);
  return {body["user"]["id"], email, body["access_token"], body["refresh_token"]};
}

Answer CloudProcess::send(const std::string& method, const std::string& path, const std::string& token,
                          const std::string& body, std::vector<std::pair<std::string, std::string>> headers) const {
  httplib::Client client(url_);
  client.set_read_timeout(30, 0);
  httplib::Headers h{{"apikey", key_}};
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  std::string type = "application/json";
  for (auto& [name, value] : headers) {
    // The client takes the body's type as an argument of its own, so it is kept out of the header
    // list.
    if (name == "Content-Type") type = value;
    else h.emplace(name, value);
  }
  // Any method not named here is sent as DELETE.
  auto result = [&] {
    if (method == "GET") return client.Get(path.c_str(), h);
    if (method == "POST") return client.Post(path.c_str(), h, body, type.c_str());
    if (method == "PUT") return client.Put(path.c_str(), h, body, type.c_str());
    if (method == "PATCH") return client.Patch(path.c_str(), h, body, type.c_str());
    return client.Delete(path.c_str(), h, body, type.c_str());
  }();
  // Status 0 means that no HTTP answer came, for instance after a refused connection or a timeout.
  if (!result) return {0, ""};
  return {result->status, result->body};
}

std::string CloudProcess::extraServer(const std::vector<std::string>& arguments) const {
  std::vector<std::string> all = {"serve", "--port", "0", "--data", (folder_ / "data").string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return launch(all, folder_ / "server.log").url;
}

}  // namespace tomelin::cloud::testing
