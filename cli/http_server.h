// The small HTTP/1.1 server under browser mode, on 127.0.0.1 only. One thread watches the listening
// socket, every connection waiting for a request head and every event stream; a few workers answer
// complete requests. It keeps the server available to its own page: a deadline for each request head, a
// pause limit for bodies and answers, a cap on waiting connections that have not shown the token, and
// workers kept in reserve for requests that have. What each path answers is serve.cpp's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/service/file_commands.h"

namespace tomelin::cli::http {

struct Limits {
  // A request head must be complete this long after the connection began waiting for it (opened, or
  // answered its previous request), however steadily its bytes trickle in.
  std::chrono::milliseconds headDeadline{10000};
  // How long a body being received or an answer being sent may stall; a slow but moving transfer of any
  // length is never cut.
  std::chrono::milliseconds stallLimit{30000};
  size_t maxHeadBytes = 32 * 1024;
  // Connections waiting for a head that have never shown the token. Beyond this many, the one that has
  // waited longest is closed, so a crowd of slow clients cannot keep the page out.
  size_t maxUntrustedWaiting = 128;
  size_t workers = 12;
  // Workers that only requests showing the token may take.
  size_t reservedWorkers = 4;
  // Event bytes allowed to pile up for a stream whose reader does not read; beyond this it is closed.
  size_t maxStreamBacklog = 8 << 20;
  // An idle event stream gets a comment line this often.
  std::chrono::milliseconds streamKeepAlive{5000};
};

class Request {
 public:
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded
  bool trusted = false;

  std::string get_header_value(const std::string& name) const;  // "" when absent; names are case-blind
  bool has_header(const std::string& name) const;
  std::string get_param_value(const std::string& name) const;  // from the query
  bool has_param(const std::string& name) const;

  // The length the client announced (Content-Length), 0 without one.
  uint64_t bodyLength() const { return bodyLength_; }
  // Hands the body to `sink` piece by piece as it arrives, never holding it whole. False when the client
  // stalled or went away before the end, or when `sink` answered false.
  bool readBody(const std::function<bool(const char* data, size_t length)>& sink);
  enum class Body { Read, TooLarge, Failed };
  // The whole body, when it is at most `max` bytes (TooLarge is known before anything is read).
  Body readBody(std::string& out, size_t max);

 private:
  friend class Server;
  std::map<std::string, std::string> headers_;  // lower-case names
  std::map<std::string, std::string> params_;
  uint64_t bodyLength_ = 0;
  // Reads at most n bytes of the body: > 0 bytes read, 0 at its end, -1 stalled or closed.
  std::function<long(char*, size_t)> read_;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Or the bytes [fileOffset, fileOffset + fileLength) of an open file, sent straight from it.
  service::FileHandle file;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  // The answer stays open as an event stream: `body` is its first bytes, then the stream's opening message
  // and every event broadcast after it (Server::broadcast).
  bool eventStream = false;

  void set_header(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
  void set_content(std::string content, const std::string& type);
  void set_file(service::FileHandle handle, uint64_t offset, uint64_t length, const std::string& type);
};

// The single byte range a "Range: bytes=…" header asks of a file of `size` bytes: nothing when the header
// is absent, malformed or asks several ranges (the whole file is sent then); {size, 0} when it cannot be
// satisfied.
std::optional<std::pair<uint64_t, uint64_t>> requestedRange(const std::string& header, uint64_t size);

class Server {
 public:
  using Handler = std::function<void(Request&, Response&)>;
  // `trusted` tells whether a request shows the token; it runs on the watching thread, so it must be quick.
  Server(Limits limits, std::function<bool(const Request&)> trusted, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port); answers the port, or -1.
  int bind(int port);
  // Serves until stop() (from any thread).
  void run();
  void stop();
  // Writes one server-sent event to every open event stream, in order. Events are numbered 1, 2, … in
  // the order of the calls, and each goes as "id: <number>\nevent: <name>\ndata: <data>\n\n"; `data` must
  // hold no line break. A stream opens with a message without a name, "id: <n>\ndata: <n>\n\n", where n is
  // the number of the last event broadcast before it: it then brings every event after n, and none before.
  void broadcast(const std::string& name, const std::string& data);
  // The number of the last event broadcast, 0 before the first. An answer written after reading it
  // comes after those events: its reader can wait until its stream has brought them.
  uint64_t lastEvent() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tomelin::cli::http
