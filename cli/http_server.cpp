#include "cli/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tomelin::cli::http {

namespace {

using Clock = std::chrono::steady_clock;
using service::FileHandle;

// How long a connection closed with input still coming keeps reading it, so the answer is not reset away.
constexpr std::chrono::milliseconds kLinger{2000};

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(const std::string& text, bool plusIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() && text[i] == '%' ? hexDigit(text[i + 1]) : -1;
    int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += plusIsSpace && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

bool parseNumber(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoull(text);
  return true;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

// One client connection. While it waits for a request head, sends an answer its reader is slow to take,
// or carries an event stream, it belongs to the watching thread; while a request is answered, to one worker.
struct Connection {
  enum class Phase { Head, Sending, Stream };
  FileHandle socket;
  Phase phase = Phase::Head;
  std::string received;  // bytes read and not consumed yet
  Clock::time_point waitingSince = Clock::now();
  bool trusted = false;  // a request on it has shown the token
  // What is left to send: these bytes, then fileLeft bytes of the file from fileOffset.
  std::string unsent;
  FileHandle file;
  uint64_t fileOffset = 0, fileLeft = 0;
  bool closeAfter = false;  // once sent
  Clock::time_point lastProgress = Clock::now();
  // An event stream brings the events numbered from this one on.
  uint64_t firstEvent = 0;
};

struct Job {
  std::unique_ptr<Connection> connection;
  Request request;
  int refusal = 0;  // a malformed head is answered with this status, without the handler
  bool keepAlive = true;
  bool expectContinue = false;
};

}  // namespace

std::string Request::get_header_value(const std::string& name) const {
  auto it = headers_.find(lowerCase(name));
  return it == headers_.end() ? "" : it->second;
}
bool Request::has_header(const std::string& name) const { return headers_.count(lowerCase(name)) > 0; }
std::string Request::get_param_value(const std::string& name) const {
  auto it = params_.find(name);
  return it == params_.end() ? "" : it->second;
}
bool Request::has_param(const std::string& name) const { return params_.count(name) > 0; }

bool Request::readBody(const std::function<bool(const char*, size_t)>& sink) {
  char buffer[64 * 1024];
  for (;;) {
    long got = read_ ? read_(buffer, sizeof buffer) : 0;
    if (got == 0) return true;
    if (got < 0 || !sink(buffer, static_cast<size_t>(got))) return false;
  }
}

Request::Body Request::readBody(std::string& out, size_t max) {
  if (bodyLength_ > max) return Body::TooLarge;
  out.clear();
  out.reserve(bodyLength_);
  return readBody([&out](const char* data, size_t length) {
    out.append(data, length);
    return true;
  }) ? Body::Read
     : Body::Failed;
}

void Response::set_content(std::string content, const std::string& type) {
  body = std::move(content);
  set_header("Content-Type", type);
}

void Response::set_file(FileHandle handle, uint64_t offset, uint64_t length, const std::string& type) {
  file = std::move(handle);
  fileOffset = offset;
  fileLength = length;
  set_header("Content-Type", type);
}

std::optional<std::pair<uint64_t, uint64_t>> requestedRange(const std::string& header, uint64_t size) {
  if (header.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string spec = trimmed(header.substr(6));
  size_t dash = spec.find('-');
  if (spec.find(',') != std::string::npos || dash == std::string::npos) return std::nullopt;
  std::string first = trimmed(spec.substr(0, dash)), last = trimmed(spec.substr(dash + 1));
  uint64_t a = 0, b = 0;
  if (first.empty()) {  // the last b bytes
    if (!parseNumber(last, b)) return std::nullopt;
    if (b == 0 || size == 0) return std::pair<uint64_t, uint64_t>{size, 0};
    b = std::min(b, size);
    return std::pair<uint64_t, uint64_t>{size - b, b};
  }
  if (!parseNumber(first, a) || (!last.empty() && !parseNumber(last, b))) return std::nullopt;
  if (!last.empty() && b < a) return std::nullopt;
  if (a >= size) return std::pair<uint64_t, uint64_t>{size, 0};
  b = last.empty() ? size - 1 : std::min(b, size - 1);
  return std::pair<uint64_t, uint64_t>{a, b - a + 1};
}

struct Server::State {
  Limits limits;
  std::function<bool(const Request&)> trusted;
  Handler handler;
  FileHandle listener;
  FileHandle wake{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};  // the watching thread has news
  FileHandle stopped{eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};  // readable once stop() was called
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable work;
  std::deque<Job> trustedJobs, untrustedJobs;
  size_t untrustedBusy = 0;
  std::vector<std::unique_ptr<Connection>> handedBack;  // by workers, for the watching thread
  // Events numbered and not yet written to the streams: the number, then "event: …\ndata: …\n\n".
  std::vector<std::pair<uint64_t, std::string>> broadcasts;
  uint64_t lastEvent = 0;  // the number of the last event broadcast

  // Owned by the watching thread only.
  std::vector<std::unique_ptr<Connection>> watched;

  void signal(const FileHandle& event) {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(event.get(), &one, sizeof one);
  }

  // Waits until `socket` is ready for `events`; false when it stalled past the limit or the server stops.
  bool waitFor(int socket, short events) { return waitFor(socket, events, limits.stallLimit); }
  bool waitFor(int socket, short events, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{socket, events, 0}, {stopped.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(limit.count(), 0)));
    return ready > 0 && fds[1].revents == 0 && (fds[0].revents & (events | POLLHUP | POLLERR));
  }

  bool sendAll(int socket, const char* data, size_t length) {
    while (length > 0) {
      ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        data += sent;
        length -= static_cast<size_t>(sent);
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!waitFor(socket, POLLOUT)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Sends what the socket takes now without waiting; true once everything is sent. A failure closes it.
  static bool pump(Connection& c) {
    for (;;) {
      if (c.unsent.empty() && c.fileLeft > 0) {
        c.unsent.resize(std::min<uint64_t>(c.fileLeft, 64 * 1024));
        ssize_t got = ::pread(c.file.get(), c.unsent.data(), c.unsent.size(), static_cast<off_t>(c.fileOffset));
        if (got <= 0) {  // a read error, or the file got shorter
          c.socket.reset();
          return false;
        }
        c.unsent.resize(static_cast<size_t>(got));
        c.fileOffset += static_cast<uint64_t>(got);
        c.fileLeft -= static_cast<uint64_t>(got);
      }
      if (c.unsent.empty()) return true;
      ssize_t sent = ::send(c.socket.get(), c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        c.unsent.erase(0, static_cast<size_t>(sent));
        c.lastProgress = Clock::now();
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return false;
      } else if (sent < 0 && errno != EINTR) {
        c.socket.reset();
        return false;
      }
    }
  }

  // Body bytes: first what came with the head, then from the socket.
  long receive(Connection& c, char* buffer, size_t size) {
    if (!c.received.empty()) {
      size_t n = std::min(size, c.received.size());
      std::copy_n(c.received.data(), n, buffer);
      c.received.erase(0, n);
      return static_cast<long>(n);
    }
    for (;;) {
      ssize_t got = ::recv(c.socket.get(), buffer, size, MSG_DONTWAIT);
      if (got > 0) return got;
      if (got == 0) return -1;
      if (errno == EINTR) continue;
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(c.socket.get(), POLLIN)) return -1;
    }
  }

  static int parseHead(const std::string& head, Job& job);
  void answer(Job& job);
  void workerLoop();
  void watch();
  void accept();
  void readHead(Connection& c);
  bool takeHead(std::unique_ptr<Connection>& c);
  void dispatch(Job job);
  std::pair<Connection*, size_t> oldestUntrusted();
  void evictUntrusted();
  Clock::time_point acceptPausedUntil;  // watching thread only
};

// Parses a complete head (without its final empty line); answers 0 or the status to refuse it with.
int Server::State::parseHead(const std::string& head, Job& job) {
  Request& req = job.request;
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return 400;
  req.method = requestLine.substr(0, sp1);
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string version = requestLine.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return version.rfind("HTTP/", 0) == 0 ? 505 : 400;
  if (req.target.empty() || req.target[0] != '/') return 400;

  size_t question = req.target.find('?');
  req.path = percentDecoded(req.target.substr(0, question), false);
  if (question != std::string::npos) {
    std::string query = req.target.substr(question + 1);
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = std::min(query.find('&', start), query.size());
      std::string pair = query.substr(start, end - start);
      size_t equals = pair.find('=');
      if (!pair.empty()) {
        req.params_.emplace(percentDecoded(pair.substr(0, equals), true),
                            equals == std::string::npos ? "" : percentDecoded(pair.substr(equals + 1), true));
      }
      start = end + 1;
    }
  }

  while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return 400;
    std::string name = lowerCase(line.substr(0, colon));
    std::string value = trimmed(line.substr(colon + 1));
    auto [it, inserted] = req.headers_.emplace(name, value);
    if (!inserted) {
      if (name == "content-length" && it->second != value) return 400;
      if (name != "content-length") it->second += ", " + value;
    }
  }

  if (req.has_header("transfer-encoding")) return 501;  // bodies must announce their length
  if (req.has_header("content-length") && !parseNumber(req.get_header_value("content-length"), req.bodyLength_))
    return 400;
  std::string connection = lowerCase(req.get_header_value("connection"));
  job.keepAlive = version == "HTTP/1.1" && connection.find("close") == std::string::npos;
  job.expectContinue = lowerCase(req.get_header_value("expect")) == "100-continue";
  return 0;
}

void Server::State::dispatch(Job job) {
  bool trustedJob = job.request.trusted;
  {
    std::lock_guard lock(mutex);
    (trustedJob ? trustedJobs : untrustedJobs).push_back(std::move(job));
  }
  work.notify_one();
}

// When a complete head has arrived on a watched connection, hands it to the workers (true).
bool Server::State::takeHead(std::unique_ptr<Connection>& c) {
  size_t end = c->received.find("\r\n\r\n");
  Job job;
  if (end == std::string::npos) {
    if (c->received.size() <= limits.maxHeadBytes) return false;
    job.refusal = 431;
  } else {
    job.refusal = parseHead(c->received.substr(0, end), job);
    c->received.erase(0, end + 4);
  }
  if (job.refusal == 0 && trusted(job.request)) {
    job.request.trusted = true;
    c->trusted = true;
  }
  job.connection = std::move(c);
  dispatch(std::move(job));
  return true;
}

void Server::State::readHead(Connection& c) {
  char buffer[16 * 1024];
  ssize_t got = ::recv(c.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (got > 0) {
    c.received.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    c.socket.reset();
  }
}

// The untrusted connection (not an event stream) that has waited longest, and how many there are.
std::pair<Connection*, size_t> Server::State::oldestUntrusted() {
  size_t count = 0;
  Connection* oldest = nullptr;
  for (auto& c : watched) {
    if (!c->socket || c->trusted || c->phase == Connection::Phase::Stream) continue;
    ++count;
    if (!oldest || c->waitingSince < oldest->waitingSince) oldest = c.get();
  }
  return {oldest, count};
}

// Closes the untrusted connections that waited longest until their number is within the cap.
void Server::State::evictUntrusted() {
  for (;;) {
    auto [oldest, count] = oldestUntrusted();
    if (count <= limits.maxUntrustedWaiting || !oldest) return;
    oldest->socket.reset();
  }
}

void Server::State::accept() {
  for (;;) {
    int socket = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: make room by dropping the untrusted connection that waited longest, or
        // else leave the waiting clients in the queue a moment rather than spin.
        if (Connection* oldest = oldestUntrusted().first) oldest->socket.reset();
        else acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
      }
      return;
    }
    int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto c = std::make_unique<Connection>();
    c->socket = FileHandle(socket);
    watched.push_back(std::move(c));
  }
}

// The watching thread: accepts, reads request heads against their deadline, writes event streams.
void Server::State::watch() {
  std::vector<pollfd> fds;
  char scratch[4096];
  while (!stopping) {
    auto now = Clock::now();
    auto nextTimer = now + std::chrono::seconds(1);
    bool accepting = now >= acceptPausedUntil;
    fds.assign({{accepting ? listener.get() : -1, POLLIN, 0}, {wake.get(), POLLIN, 0}});
    if (!accepting) nextTimer = std::min(nextTimer, acceptPausedUntil);
    for (auto& c : watched) {
      using Phase = Connection::Phase;
      short events = c->phase == Phase::Sending ? POLLOUT : POLLIN;
      if (c->phase == Phase::Stream && !c->unsent.empty()) events |= POLLOUT;
      fds.push_back({c->socket.get(), events, 0});
      if (c->phase == Phase::Head) nextTimer = std::min(nextTimer, c->waitingSince + limits.headDeadline);
      if (c->phase == Phase::Sending) nextTimer = std::min(nextTimer, c->lastProgress + limits.stallLimit);
      if (c->phase == Phase::Stream && c->unsent.empty())
        nextTimer = std::min(nextTimer, c->lastProgress + limits.streamKeepAlive);
    }
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(nextTimer - now).count();
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(timeout, 0) + 1)) < 0 &&
        errno != EINTR)
      break;
    if (stopping) break;
    now = Clock::now();

    for (size_t i = 0; i < watched.size(); ++i) {
      Connection& c = *watched[i];
      short revents = fds[i + 2].revents;
      switch (c.phase) {
        case Connection::Phase::Head:
          if (revents) readHead(c);
          if (c.socket && now - c.waitingSince >= limits.headDeadline) c.socket.reset();
          break;
        case Connection::Phase::Sending:
          if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            c.socket.reset();
          } else if ((revents & POLLOUT) && pump(c)) {
            if (c.closeAfter) {
              c.socket.reset();
            } else {
              c.file.reset();
              c.phase = Connection::Phase::Head;
              c.waitingSince = now;
            }
          } else if (c.socket && now - c.lastProgress >= limits.stallLimit) {
            c.socket.reset();
          }
          break;
        case Connection::Phase::Stream:
          if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
            c.socket.reset();
            break;
          }
          if (revents & POLLIN) {  // a reader sends nothing on its stream; end of input means it left
            ssize_t got = ::recv(c.socket.get(), scratch, sizeof scratch, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
              c.socket.reset();
              break;
            }
          }
          if (c.unsent.empty() && now - c.lastProgress >= limits.streamKeepAlive) c.unsent = ": keep-alive\n\n";
          pump(c);
          break;
      }
    }
    for (auto& c : watched) {
      if (c->socket && c->phase == Connection::Phase::Head) takeHead(c);
    }
    watched.erase(std::remove_if(watched.begin(), watched.end(), [](auto& c) { return !c || !c->socket; }),
                  watched.end());

    if (fds[1].revents) {
      uint64_t count;
      [[maybe_unused]] auto got = ::read(wake.get(), &count, sizeof count);
    }
    std::vector<std::unique_ptr<Connection>> back;
    std::vector<std::pair<uint64_t, std::string>> texts;
    {
      std::lock_guard lock(mutex);
      back.swap(handedBack);
      texts.swap(broadcasts);
    }
    // Connections first: a stream handed back before an event was published gets that event.
    for (auto& c : back) {
      if (c->phase != Connection::Phase::Head || !takeHead(c)) watched.push_back(std::move(c));
    }
    for (const auto& [number, text] : texts) {
      std::string id = "id: " + std::to_string(number) + "\n";
      for (auto& c : watched) {
        if (c->phase != Connection::Phase::Stream || number < c->firstEvent) continue;
        c->unsent += id;
        c->unsent += text;
        if (c->unsent.size() > limits.maxStreamBacklog) c->socket.reset();
      }
    }
    if (fds[0].revents & POLLIN) {
      accept();
      evictUntrusted();
    }
    watched.erase(std::remove_if(watched.begin(), watched.end(), [](auto& c) { return !c->socket; }),
                  watched.end());
  }
}

void Server::State::answer(Job& job) {
  Connection& c = *job.connection;
  Request& req = job.request;
  uint64_t remaining = req.bodyLength_;
  bool continueSent = false;
  req.read_ = [&](char* buffer, size_t size) -> long {
    if (remaining == 0) return 0;
    if (job.expectContinue && !continueSent) {
      continueSent = true;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!sendAll(c.socket.get(), kContinue, sizeof kContinue - 1)) return -1;
    }
    long got = receive(c, buffer, static_cast<size_t>(std::min<uint64_t>(size, remaining)));
    if (got > 0) remaining -= static_cast<uint64_t>(got);
    return got;
  };

  Response res;
  if (job.refusal) {
    res.status = job.refusal;
    res.set_content(std::string(reasonPhrase(job.refusal)) + "\n", "text/plain; charset=utf-8");
  } else {
    try {
      handler(req, res);
    } catch (const std::exception&) {
      res = Response();
      res.status = 500;
      res.set_content("The server failed to answer this request\n", "text/plain; charset=utf-8");
    }
  }
  // A body left unread would be taken for the next request: the connection ends with this answer.
  bool keepAlive = job.keepAlive && job.refusal == 0 && remaining == 0;

  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
  if (res.eventStream) {
    head += "Connection: close\r\n\r\n";  // the stream's end is the connection's end
    c.phase = Connection::Phase::Stream;
    c.lastProgress = Clock::now();
    std::lock_guard lock(mutex);
    // Under the lock that numbers events: the opening names the last event numbered so far, and every
    // later one is queued after this stream is handed back, so the watching thread writes it to the stream.
    std::string opening = std::to_string(lastEvent);
    c.unsent = head + res.body + "id: " + opening + "\ndata: " + opening + "\n\n";
    c.firstEvent = lastEvent + 1;
    handedBack.push_back(std::move(job.connection));
    signal(wake);
    return;
  }
  bool bodyless = res.status < 200 || res.status == 204 || res.status == 304;
  uint64_t length = res.file ? res.fileLength : res.body.size();
  if (!bodyless) head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  bool withBody = !bodyless && req.method != "HEAD";
  if (withBody && !res.file) head += res.body;

  if (remaining > 0 || job.refusal) {
    // The client may still be sending what will never be read: answer, then let it read the answer
    // before the connection goes, since closing with unread input would reset it.
    if (!sendAll(c.socket.get(), head.data(), head.size())) return;
    ::shutdown(c.socket.get(), SHUT_WR);
    char scratch[16 * 1024];
    size_t drained = 0;
    auto until = Clock::now() + kLinger;
    while (drained < (1u << 20) &&
           waitFor(c.socket.get(), POLLIN,
                   std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) {
      ssize_t got = ::recv(c.socket.get(), scratch, sizeof scratch, MSG_DONTWAIT);
      if (got <= 0) break;
      drained += static_cast<size_t>(got);
    }
    return;
  }

  // Whatever the socket does not take at once is left to the watching thread, so a reader that is slow
  // to take an answer holds no worker.
  c.phase = Connection::Phase::Sending;
  c.unsent = std::move(head);
  c.closeAfter = !keepAlive;
  if (withBody && res.file) {
    c.file = std::move(res.file);
    c.fileOffset = res.fileOffset;
    c.fileLeft = res.fileLength;
  }
  c.lastProgress = Clock::now();
  if (pump(c)) {
    c.file.reset();
    if (c.closeAfter) return;
    c.phase = Connection::Phase::Head;
    c.waitingSince = Clock::now();
  }
  if (!c.socket) return;
  std::lock_guard lock(mutex);
  handedBack.push_back(std::move(job.connection));
  signal(wake);
}

void Server::State::workerLoop() {
  size_t untrustedShare = limits.workers > limits.reservedWorkers ? limits.workers - limits.reservedWorkers : 1;
  for (;;) {
    Job job;
    bool untrusted = false;
    {
      std::unique_lock lock(mutex);
      work.wait(lock, [&] {
        return stopping || !trustedJobs.empty() || (!untrustedJobs.empty() && untrustedBusy < untrustedShare);
      });
      if (stopping) return;
      if (!trustedJobs.empty()) {
        job = std::move(trustedJobs.front());
        trustedJobs.pop_front();
      } else {
        job = std::move(untrustedJobs.front());
        untrustedJobs.pop_front();
        untrusted = true;
        ++untrustedBusy;
      }
    }
    answer(job);
    if (untrusted) {
      std::lock_guard lock(mutex);
      --untrustedBusy;
    }
    work.notify_one();
  }
}

Server::Server(Limits limits, std::function<bool(const Request&)> trusted, Handler handler)
    : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->trusted = std::move(trusted);
  state_->handler = std::move(handler);
}

Server::~Server() { stop(); }

int Server::bind(int port) {
  FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return -1;
  int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -1;
  state_->listener = std::move(socket);
  return ntohs(address.sin_port);
}

void Server::run() {
  State& s = *state_;
  if (!s.listener) return;
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::max<size_t>(s.limits.workers, 1); ++i) workers.emplace_back([&s] { s.workerLoop(); });
  s.watch();
  stop();
  for (auto& worker : workers) worker.join();
  std::lock_guard lock(s.mutex);
  s.watched.clear();
  s.handedBack.clear();
  s.trustedJobs.clear();
  s.untrustedJobs.clear();
}

void Server::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.signal(s.stopped);
  s.signal(s.wake);
  s.work.notify_all();
}

void Server::broadcast(const std::string& name, const std::string& data) {
  std::string text = "event: " + name + "\ndata: " + data + "\n\n";
  std::lock_guard lock(state_->mutex);
  state_->broadcasts.emplace_back(++state_->lastEvent, std::move(text));
  state_->signal(state_->wake);
}

uint64_t Server::lastEvent() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastEvent;
}

}  // namespace tomelin::cli::http
