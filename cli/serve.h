// Browser mode: the core and its command registry without a window, serving the user interface and the
// bridge over HTTP on 127.0.0.1 only. `tomelin-cli serve [--port N]` prints one line,
//   Tomelin is serving at http://127.0.0.1:<port>/?token=<token>
// and serves until interrupted. The token is random for each run.
//
// The bridge as the page sees it (the same answers as the desktop window's message channel):
//   POST /invoke   body {"name": …, "args": {…}}, header "Authorization: Bearer <token>"
//                  → 200 {"ok": true, "result": …, "lastEvent": n} or {"ok": false, "error": "<text>",
//                  "lastEvent": n}, where n is the number of the last event sent before the answer;
//                  a body that is not such JSON → 400 {"ok": false, "error": …}; a body over 8 MB
//                  → 413 without being read (files go by /upload, streamed).
//                  "host.ready" answers true (the desktop window starts delivering events then, and
//                  answers the number of the last event before them; here each stream says it).
//                  Native-only services ("plugin:dialog|…", "plugin:window|…", "plugin:opener|…",
//                  "capture_page", …) answer an error text starting "Not available in browser mode".
//                  For end-to-end tests, TOMELIN_TEST_DIALOG_ANSWERS may name a JSON file holding a
//                  list: "plugin:dialog|open" and "plugin:dialog|ask" then answer its first element and
//                  the file keeps the rest (an empty list answers an error). TOMELIN_TEST_IMPORT_GATE may
//                  name a file: while it exists, each file of an import batch waits before it is added.
//   POST /upload   a book file's bytes, staged in the data folder for "library.import" (cli/upload.h);
//                  the folder of staged files is emptied when the server starts.
//   GET /events?token=<token>   server-sent events, one per core event: "id: <number>" / "event: <name>" /
//                  "data: <json>", numbered 1, 2, … across all streams. A stream opens with a message
//                  without a name, "id: <n>" / "data: <n>": it brings every event after number n.
//   GET /data/<relative path>?token=<token>   the bytes of a file in the application data folder (byte
//                  ranges honoured); absolute paths, ".." and links out of the folder are refused (403).
//   GET /, GET /<file>   the built user interface (ui/dist); "/" is index.html. No token needed: the page
//                  reads the token from its own URL. Files go as built (no compression on loopback);
//                  content-named assets (assets/<name>-<8-character hash>.<ext>) are cached as immutable,
//                  every file carries an ETag and Last-Modified and answers 304 when unchanged.
// The token may be given either way (the header or "?token="). A request without the right token on
// /invoke, /upload, /events or /data, or whose Host (or Origin, when sent) is not this address, gets 403.
// The limits that keep the server available to its page (head deadline, stall limit, the cap on waiting
// connections without the token, workers kept for requests with it) are http::Limits (cli/http_server.h).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cli/http_server.h"

namespace tomelin::service {
class Core;
}

namespace tomelin::cli {

class BrowserServer {
 public:
  // uiFolder: the built user interface, or nothing (the page then says it is not built yet).
  BrowserServer(service::Core& core, std::optional<std::filesystem::path> uiFolder, std::string token,
                http::Limits limits = {});
  ~BrowserServer();
  BrowserServer(const BrowserServer&) = delete;
  BrowserServer& operator=(const BrowserServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and answers the port, or -1 when it cannot be bound.
  int bind(int port);
  // Serves until stop() is called (from any thread).
  void listen();
  void stop();

  int port() const;
  const std::string& token() const;
  std::string url() const;  // http://127.0.0.1:<port>/?token=<token>

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 32 random bytes as lower-case hex.
std::string randomToken();

// The "serve" subcommand: arguments after "serve"; answers the process exit code.
int serveCommand(int argc, char** argv);

}  // namespace tomelin::cli
