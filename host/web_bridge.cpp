#include "host/web_bridge.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sodium.h>
#include <sys/stat.h>
#include <webkit/webkit.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/library/view/covers.h"
#include "core/service/core.h"
#include "core/service/file_commands.h"
#include "core/service/ui_files.h"

namespace tomelin::host {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxQueuedEvents = 10000;

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

std::string eventScript(const std::string& name, const std::string& data, uint64_t number) {
  return "window.__tomelinHostEvent && window.__tomelinHostEvent(" + dumpJson(name) + ", " + data + ", " +
         std::to_string(number) + ");";
}

void runOnMain(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string randomKey() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Placed in the top frame only, before any script of the page: every message of that frame is sealed
// with the key, so the program can tell it from a message of any other frame. The window holds on to the
// sealed handler: a handler object nothing refers to is collected, and the next look-up gets a new one
// without the seal, whose messages the program would drop.
std::string sealScript(const std::string& key) {
  return R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tomelin;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const key = ")JS" + key + R"JS(";
  Object.defineProperty(handler, "postMessage", {
    value: (message) => post(JSON.stringify({ key, message: typeof message === "string" ? message : JSON.stringify(message) })),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, Symbol("sealed message handler"), { value: handler });
})();)JS";
}

void finishWithText(WebKitURISchemeRequest* request, int status, const std::string& text, const char* type) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Sends `relative` inside `folder`. The file is opened first and its descriptor is what gets checked and
// streamed, so a link swapped in after the path was looked at cannot lead the answer out of the folder.
void finishWithFile(WebKitURISchemeRequest* request, const fs::path& folder, const std::string& relative,
                    const char* policy) {
  service::FileHandle file;
  try {
    file = service::openInsideFolder(folder, relative, O_RDONLY | O_CLOEXEC);
  } catch (const service::CommandError& e) {
    finishWithText(request, 403, std::string(e.what()) + "\n", "text/plain");
    return;
  }
  struct stat info {};
  if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    finishWithText(request, 404, "Not found\n", "text/plain");
    return;
  }
  GInputStream* stream = g_unix_input_stream_new(file.release(), TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(info.st_size));
  std::string type = service::contentTypeFor(fs::path(relative));
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Given headers replace the response's own, so the type goes in again: with "nosniff" a style sheet
  // without "text/css" would be dropped.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A book's cover from its stored picture, looked up on the core thread and answered on this one. The
// address changes with the book row, so the picture may be kept for good.
void finishWithCover(WebKitURISchemeRequest* request, service::Core& core, const std::string& bookId) {
  g_object_ref(request);
  core.invoke("library.cover", Json{{"id", bookId}}, [request](service::CommandResult stored) {
    runOnMain([request, stored = std::move(stored)] {
      auto picture = stored.ok && stored.value.is_object() && stored.value["dataUrl"].is_string()
                         ? library::coverFile(stored.value["dataUrl"].get<std::string>())
                         : std::nullopt;
      if (!picture) {
        finishWithText(request, 404, "This book has no cover\n", "text/plain");
        g_object_unref(request);
        return;
      }
      std::string tag = "\"" +
                        library::coverTag(stored.value["updatedAt"].is_string() ? stored.value["updatedAt"].get<std::string>() : "") +
                        "\"";
      GBytes* bytes = g_bytes_new(picture->bytes.data(), picture->bytes.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(picture->bytes.size()));
      webkit_uri_scheme_response_set_content_type(response, picture->type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Type", picture->type.c_str());
      soup_message_headers_append(headers, "Content-Security-Policy", "script-src 'none'; object-src 'none'");
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      soup_message_headers_append(headers, "Cache-Control", "private, max-age=31536000, immutable");
      soup_message_headers_append(headers, "ETag", tag.c_str());
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  });
}

}  // namespace

struct WebBridge::State : std::enable_shared_from_this<WebBridge::State> {
  service::Core& core;
  std::optional<fs::path> uiFolder;
  std::string key = randomKey();
  WebKitWebView* view = nullptr;
  bool ready = false;
  // Events are numbered 1, 2, … as they are handed to the page (or queued for it), and every answer carries
  // the number of the last one: the page's bridge holds an answer back until it has run that event.
  uint64_t lastEvent = 0;
  std::deque<std::pair<uint64_t, std::string>> queued;  // numbered event scripts waiting for "host.ready"
  std::map<std::string, NativeHandler> natives;
  std::vector<std::function<void()>> readyListeners;
  int dropped = 0;
  std::function<void()> unsubscribe;

  State(service::Core& c, std::optional<fs::path> ui) : core(c), uiFolder(std::move(ui)) {}

  void serve(WebKitURISchemeRequest* request) {
    char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    if (!decoded) {
      finishWithText(request, 403, "Forbidden\n", "text/plain");
      return;
    }
    std::string path = decoded;
    g_free(decoded);
    if (path.rfind("/data/", 0) == 0) {
      // A file of the data folder is never a page of the program: it gets no right to run scripts.
      finishWithFile(request, core.dataFolder(), path.substr(6), "script-src 'none'; object-src 'none'");
      return;
    }
    if (auto bookId = library::coverBookId(path)) {
      finishWithCover(request, core, *bookId);
      return;
    }
    if (!uiFolder) {
      finishWithText(request, 503,
                     "<!doctype html><meta charset=utf-8><title>Tomelin</title>"
                     "<p>The user interface is not built yet: run <code>npm run build</code> in <code>ui/</code>.</p>",
                     "text/html");
      return;
    }
    std::string relative = path.empty() || path == "/" ? "index.html" : path.substr(1);
    finishWithFile(request, *uiFolder, relative, service::kContentSecurityPolicy);
  }

  void deliver(const std::string& name, const std::string& data) {
    uint64_t number = ++lastEvent;
    std::string script = eventScript(name, data, number);
    if (!ready) {
      if (queued.size() >= kMaxQueuedEvents) queued.pop_front();
      queued.emplace_back(number, std::move(script));
      return;
    }
    evaluate(script);
  }

  void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Answers the number of the last event before those the page gets from now on.
  uint64_t becomeReady() {
    ready = true;
    uint64_t before = queued.empty() ? lastEvent : queued.front().first - 1;
    while (!queued.empty()) {
      evaluate(queued.front().second);
      queued.pop_front();
    }
    for (auto& listener : readyListeners) listener();
    return before;
  }

  // One message from the page. Answers nothing unless it carries this page's key.
  void receive(JSCValue* value, WebKitScriptMessageReply* reply) {
    Json envelope;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      envelope = Json::parse(text, nullptr, false);
      g_free(text);
    }
    const Json* given = envelope.is_object() ? &envelope["key"] : nullptr;
    if (!given || !given->is_string() || given->get<std::string>().size() != key.size() ||
        sodium_memcmp(given->get_ref<const std::string&>().data(), key.data(), key.size()) != 0 ||
        !envelope["message"].is_string()) {
      ++dropped;
      return;
    }
    Json request = Json::parse(envelope["message"].get<std::string>(), nullptr, false);
    auto answer = [self = shared_from_this(), reply = webkit_script_message_reply_ref(reply),
                   context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))](service::CommandResult r) {
      runOnMain([self, reply, context, r = std::move(r)]() mutable {
        Json body;
        if (r.ok && r.value.is_binary()) {
          // Bytes (a page picture) travel as base64 marked "bytes"; the page's bridge turns them back into
          // a Uint8Array, so callers get the bytes themselves.
          const auto& bytes = r.value.get_binary();
          std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
          sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
          text.resize(text.size() - 1);  // the terminating zero
          body = Json{{"ok", true}, {"result", text}, {"bytes", true}};
        } else {
          // Moved into the envelope, not copied: some answers (the library's view) are large.
          body = r.ok ? Json{{"ok", true}, {"result", std::move(r.value)}} : Json{{"ok", false}, {"error", r.error}};
        }
        // Written after every event handed to the page before it (this thread numbers them).
        body["lastEvent"] = self->lastEvent;
        JSCValue* answer = jsc_value_new_string(context, dumpJson(body).c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    if (!request.is_object() || !request.contains("name") || !request["name"].is_string() ||
        (request.contains("args") && !request["args"].is_object() && !request["args"].is_null())) {
      answer({false, nullptr, "The request must be JSON of the form {\"name\": …, \"args\": {…}}"});
      return;
    }
    std::string name = request["name"];
    Json args = request.contains("args") && request["args"].is_object() ? request["args"] : Json::object();
    if (name == "host.ready") {
      answer({true, becomeReady(), ""});
      return;
    }
    if (auto native = natives.find(name); native != natives.end()) {
      auto once = std::make_shared<bool>(false);
      service::Reply replyOnce = [once, answer](service::CommandResult r) {
        if (*once) return;
        *once = true;
        answer(std::move(r));
      };
      try {
        native->second(args, replyOnce);
      } catch (const std::exception& e) {
        replyOnce({false, nullptr, e.what()});
      }
      return;
    }
    core.invoke(name, std::move(args), answer);
  }
};

WebBridge::WebBridge(service::Core& core, std::optional<fs::path> uiFolder, const fs::path& webData)
    : state_(std::make_shared<State>(core, std::move(uiFolder))) {
  if (sodium_init() < 0) throw std::runtime_error("The random source is not available");

  WebKitWebContext* context = webkit_web_context_new();
  // The scheme is registered before the first load, and never as "local": module scripts would hang.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  std::weak_ptr<State> weak = state_;
  webkit_web_context_register_uri_scheme(
      context, "app",
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (state) state->serve(request);
        else finishWithText(request, 503, "Closing\n", "text/plain");
      },
      new std::weak_ptr<State>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });

  std::error_code ec;
  fs::create_directories(webData / "cache", ec);
  WebKitNetworkSession* session =
      webkit_network_session_new((webData / "data").c_str(), (webData / "cache").c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* seal = webkit_user_script_new(sealScript(state_->key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, seal);
  webkit_user_script_unref(seal);
  // Connected first, then registered, so no message can arrive unheard.
  g_signal_connect_data(
      content, "script-message-with-reply-received::tomelin",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
        if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) state->receive(value, reply);
        return TRUE;
      }),
      new std::weak_ptr<State>(weak), [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); },
      GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tomelin", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TOMELIN_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  state_->view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                                "network-session", session, "user-content-manager",
                                                                content, "settings", settings, "website-policies",
                                                                policies, nullptr)));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(session);
  g_object_unref(context);

  g_signal_connect_data(
      state_->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // A new page has not said it is ready yet: its events wait.
        if (event != WEBKIT_LOAD_STARTED) return;
        if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) state->ready = false;
      }),
      new std::weak_ptr<State>(weak), [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); },
      GConnectFlags(0));
  // The page's process ended under it (a crash, or the system reclaiming memory): show the program again.
  g_signal_connect(state_->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_load_uri(view, "app://tomelin/");
                   }),
                   nullptr);
  g_signal_connect(state_->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     std::string scheme = uri ? std::string(uri).substr(0, std::string(uri).find(':')) : "";
                     bool own = scheme == "app" || scheme == "about" || scheme == "blob" || scheme == "data";
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) return FALSE;
                     // The program never leaves its own pages; a web link the reader clicked opens in the browser.
                     if ((scheme == "http" || scheme == "https") && webkit_navigation_action_is_user_gesture(action)) {
                       g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
                     }
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);

  // An event raised while a command runs is posted here before the command's answer, so it is numbered first.
  state_->unsubscribe = core.events().subscribe([weak](const std::string& name, const Json& data) {
    runOnMain([weak, name, data = dumpJson(data)] {
      if (auto state = weak.lock()) state->deliver(name, data);
    });
  });
}

WebBridge::~WebBridge() {
  state_->unsubscribe();
  g_object_unref(state_->view);
}

GtkWidget* WebBridge::webView() const { return GTK_WIDGET(state_->view); }

void WebBridge::load() { webkit_web_view_load_uri(state_->view, "app://tomelin/"); }

void WebBridge::addNative(const std::string& name, NativeHandler handler) {
  state_->natives[name] = std::move(handler);
}

void WebBridge::emit(const std::string& name, const Json& data) {
  std::weak_ptr<State> weak = state_;
  runOnMain([weak, name, data = dumpJson(data)] {
    if (auto state = weak.lock()) state->deliver(name, data);
  });
}

int WebBridge::droppedMessages() const { return state_->dropped; }

void WebBridge::onReady(std::function<void()> listener) { state_->readyListeners.push_back(std::move(listener)); }

}  // namespace tomelin::host
