/*
 * Gives the page the desktop's side of things: whether this is a developer copy, whether an update
 * waits, a restart into it, a picture of the page and a link opened in a small browser window.
 * registerHostCommands() hangs one handler per command on the bridge, and the functions above it
 * make the decisions from their arguments alone, without a window. Handlers answer through their
 * reply at once, except the capture, which answers later from the GLib main loop. Failures found
 * here go back as text in the reply.
 */
#include "host/host_commands.h"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "core/service/ui_files.h"
#include "host/startup.h"
#include "host/web_bridge.h"

namespace tomelin::host {

namespace fs = std::filesystem;

namespace {

constexpr guint kCaptureLimitMs = 2000;

// The lambda takes unsigned char because tolower() is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

service::CommandResult ok(Json value = nullptr) { return {true, std::move(value), ""}; }
service::CommandResult failed(std::string text) { return {false, nullptr, std::move(text)}; }

// One capture: answered once, by the snapshot or by the time limit, whichever comes first.
struct Capture {
  service::Reply reply;
  bool answered = false;
  // The pending timer's source id, 0 once it has fired or been removed; GLib complains when asked
  // to remove a source that is gone.
  guint timeout = 0;
  // Later calls are dropped. Removing the timer also frees its share of this capture, so the
  // caller must hold a share of its own while this runs.
  void answer(service::CommandResult r) {
    if (answered) return;
    answered = true;
    if (timeout) g_source_remove(timeout);
    timeout = 0;
    reply(std::move(r));
  }
};

void capturePage(WebKitWebView* view, service::Reply reply) {
  auto* capture = new std::shared_ptr<Capture>(std::make_shared<Capture>(Capture{std::move(reply)}));
  // Timer and snapshot each own a heap-allocated share, since either may finish last. The timer's
  // is freed by its destroy notify, the snapshot's by its callback.
  auto* forTimeout = new std::shared_ptr<Capture>(*capture);
  (*capture)->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCaptureLimitMs,
      [](gpointer data) -> gboolean {
        auto& c = *static_cast<std::shared_ptr<Capture>*>(data);
        // Returning G_SOURCE_REMOVE already ends the source, so the id is cleared first to keep
        // answer() from removing it again.
        c->timeout = 0;
        c->answer(failed("The picture of the page took too long"));
        return G_SOURCE_REMOVE;
      },
      forTimeout, [](gpointer data) { delete static_cast<std::shared_ptr<Capture>*>(data); });
  // The time limit does not cancel the snapshot: its callback still runs afterwards, frees its
  // share, and its answer is ignored.
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Capture>> c(static_cast<std::shared_ptr<Capture>*>(data));
        GError* error = nullptr;
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!texture) {
          (*c)->answer(failed(error ? error->message : "The page could not be pictured"));
          g_clear_error(&error);
          return;
        }
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_texture(texture);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(texture);
        gchar* bytes = nullptr;
        gsize size = 0;
        // Without a pixbuf nothing is saved and error stays null, which is why the failure below
        // has a text of its own.
        bool saved = pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "jpeg", &error, nullptr);
        if (pixbuf) g_object_unref(pixbuf);
        if (!saved) {
          (*c)->answer(failed(error ? error->message : "The picture of the page could not be made"));
          g_clear_error(&error);
          return;
        }
        // Copied, because the buffer belongs to GLib and is freed next.
        Json::binary_t jpeg(std::vector<std::uint8_t>(bytes, bytes + size));
        g_free(bytes);
        (*c)->answer(ok(Json::binary(std::move(jpeg))));
      },
      capture);
}

// The default browser's desktop entry, as the desktop's settings name it.
std::optional<std::string> defaultBrowserExec() {
  GAppInfo* info = g_app_info_get_default_for_uri_scheme("https");
  if (!info) return std::nullopt;
  std::optional<std::string> exec;
  // The command line belongs to info, so it is copied before the reference is dropped.
  if (const char* line = g_app_info_get_commandline(info)) exec = line;
  g_object_unref(info);
  return exec;
}

}  // namespace

// True when the running path is unknown, when it is the installed program itself, or when a whole
// part of it is named target or build: /src/app/build/app counts, /opt/builder/app does not.
// Letter case is ignored.
bool isDeveloperCopy(const std::optional<fs::path>& running, const fs::path& installed) {
  if (!running || running->empty()) return true;
  std::string path = lower(running->string());
  if (!installed.empty() && path == lower(installed.string())) return true;
  for (const auto& part : fs::path(path)) {
    if (part == "target" || part == "build") return true;
  }
  return false;
}

// "none" on either side means there is nothing to compare, so no update is offered. Otherwise any
// difference counts, not only a later stamp.
bool updateReady(const std::string& startStamp, const std::string& stampNow) {
  if (startStamp == "none" || stampNow == "none") return false;
  return startStamp != stampNow;
}

bool isYoutubeLink(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  // The parts belong to uri, so they are copied before it is released; a missing part becomes "",
  // as a string cannot be built from null.
  std::string scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  std::string host = lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  g_uri_unref(uri);
  if (scheme != "https") return false;
  auto endsWith = [&](const std::string& tail) {
    return host.size() > tail.size() && host.compare(host.size() - tail.size(), tail.size(), tail) == 0;
  };
  return host == "youtube.com" || endsWith(".youtube.com") || host == "youtu.be";
}

// Takes the program from a desktop entry's command line: /usr/bin/chromium %U gives
// /usr/bin/chromium, and a quoted path keeps its spaces. An unclosed quote takes the rest; a blank
// line gives "".
std::string execProgram(const std::string& exec) {
  size_t start = exec.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  if (exec[start] == '"') {
    size_t end = exec.find('"', start + 1);
    return exec.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  size_t end = exec.find_first_of(" \t", start);
  return exec.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Compares the whole file name, so a browser started through a wrapper such as env or flatpak is
// not recognised.
bool opensAppWindows(const std::string& program) {
  static const char* const family[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                                       "brave-browser", "microsoft-edge", "vivaldi", "opera", "arc"};
  std::string name = lower(fs::path(program).filename().string());
  for (const char* f : family)
    if (name == f) return true;
  return false;
}

// The handlers keep window and the web view as plain pointers, so both must outlive any call
// through the bridge.
void registerHostCommands(WebBridge& bridge, GtkWindow* window) {
  bridge.addNative("is_developer_copy", [](const Json&, service::Reply reply) {
    fs::path running = service::executablePath();
    reply(ok(isDeveloperCopy(running.empty() ? std::nullopt : std::optional<fs::path>(running), installedProgramPath())));
  });

  bridge.addNative("update_ready", [](const Json&, service::Reply reply) {
    reply(ok(updateReady(installedCopyStamp(), readInstalledCopyStamp())));
  });

  bridge.addNative("restart_into_update", [window](const Json&, service::Reply reply) {
    fs::path installed = installedProgramPath();
    if (installed.empty()) return reply(failed("no install folder"));
    std::error_code ec;
    // With an error code the check does not throw; a path that cannot be examined counts as not
    // found.
    if (!fs::exists(installed, ec)) return reply(failed("the new version was not found"));
    // The path goes to the shell as an argument of its own, never as part of the script.
    std::string pid = std::to_string(getpid()), path = installed.string();
    // Waits for this process ($1) to end, testing it with signal 0 every 0.1 s for at most 300
    // rounds, about 30 seconds, then becomes the program at $2 either way. The argument after the
    // script is only the shell's $0.
    std::string script =
        "i=0; while kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt 300 ]; do sleep 0.1; i=$((i+1)); done; exec \"$2\"";
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), script.data(),
                               const_cast<char*>("tomelin-restart"), pid.data(), path.data(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::string text = error ? error->message : "the shell could not start";
      g_clear_error(&error);
      return reply(failed(text));
    }
    // Answered before the window closes, while the page is still there to receive it.
    reply(ok());
    // Closing the window ends the program in order, as the reader closing it would.
    gtk_window_close(window);
  });

  WebKitWebView* view = WEBKIT_WEB_VIEW(bridge.webView());
  bridge.addNative("capture_page", [view](const Json&, service::Reply reply) { capturePage(view, std::move(reply)); });

  bridge.addNative("open_in_mini_browser", [](const Json& args, service::Reply reply) {
    std::string url = service::arg<std::string>(args, "url");
    auto width = service::arg<uint32_t>(args, "width"), height = service::arg<uint32_t>(args, "height");
    // Signed, because a screen left of or above the main one has negative coordinates.
    auto x = service::arg<int32_t>(args, "x"), y = service::arg<int32_t>(args, "y");
    if (!isYoutubeLink(url)) return reply(failed("only YouTube links"));
    auto exec = defaultBrowserExec();
    std::string program = exec ? execProgram(*exec) : "";
    if (program.empty()) return reply(failed("default browser not found"));
    if (!opensAppWindows(program)) return reply(failed("default browser can't open small app windows"));
    // The link is joined to its switch as one argument and no shell is involved, so nothing in it
    // is split or interpreted.
    std::string app = "--app=" + url;
    std::string size = "--window-size=" + std::to_string(width) + "," + std::to_string(height);
    std::string position = "--window-position=" + std::to_string(x) + "," + std::to_string(y);
    std::vector<char*> argv = {program.data(), app.data(), size.data(), position.data(), nullptr};
    GError* error = nullptr;
    // The path is searched because a desktop entry may name just "chromium".
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
      std::string text = error ? error->message : "the browser could not start";
      g_clear_error(&error);
      return reply(failed(text));
    }
    // This says only that the browser process started, not that a window appeared.
    reply(ok());
  });
}

}  // namespace tomelin::host
