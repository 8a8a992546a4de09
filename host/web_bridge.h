// The web view of the main window and the message channel between the user interface and the program.
// Not here: the window itself (main_window.h) and the native services (native_services.h).
//
// The page is served from the program's own files through the custom URI scheme "app":
//   app://tomelin/<file>        the built user interface (ui/dist); app://tomelin/ is index.html
//   app://tomelin/data/<path>   a file of the application data folder (paths leaving it are refused)
// Every page of the user interface carries the content security policy of ui_files.h.
//
// The bridge as the page sees it (the same answers as browser mode's POST /invoke):
//   window.webkit.messageHandlers.tomelin.postMessage(JSON.stringify({name, args}))
//     → a promise of a JSON string {"ok": true, "result": …} or {"ok": false, "error": "<text>"}.
//     A command answering bytes (Json::binary) gives {"ok": true, "result": "<base64>", "bytes": true},
//     which the page's bridge hands to its caller as a Uint8Array.
//   Each answer also carries "lastEvent": the number of the last event sent to the page before it.
//   Events: the program calls window.__tomelinHostEvent(name, data, number), numbered 1, 2, … Events wait
//   in a queue until the page invokes "host.ready", which answers the number of the last event before
//   those it then delivers; a new page load starts queueing again.
// Only the main frame's program code is answered: a small script placed in the top frame before the
// page's own scripts seals each message with a key known to that frame alone; messages without it (a
// child frame, a book document) are dropped without an answer.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/service/registry.h"

namespace tomelin::service {
class Core;
}

namespace tomelin::host {

using Json = nlohmann::json;

// A service answered by the program on the GTK main thread (dialogs, window, opener); it answers once
// through the reply, possibly later.
using NativeHandler = std::function<void(const Json& args, service::Reply reply)>;

class WebBridge {
 public:
  // uiFolder: the built user interface, or nothing (the page then says it is not built yet).
  // webData: where the web view keeps its local storage and caches.
  WebBridge(service::Core& core, std::optional<std::filesystem::path> uiFolder, const std::filesystem::path& webData);
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  GtkWidget* webView() const;
  void load();  // app://tomelin/

  // Services answered here on the main thread instead of the core.
  void addNative(const std::string& name, NativeHandler handler);

  // Delivers an event to the page, queued until it is ready. Safe from any thread.
  void emit(const std::string& name, const Json& data);

  // Messages dropped because they did not come from the main frame's program code.
  int droppedMessages() const;
  // Called on the main thread once per page that invoked "host.ready".
  void onReady(std::function<void()> listener);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tomelin::host
