// The study reminder check against a stand-in for the desktop's notification service, on a private session
// bus (run under dbus-run-session). The stand-in records every Notify call and answers each notification
// as the test asks ("later" or "open"), so the check never waits.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/testing/temp_folder.h"
#include "host/study_check.h"

namespace tomelin::host {
namespace {

using Json = nlohmann::json;
constexpr int64_t kNow = 1'773'180'000'000;

struct Notified {
  std::string appName, icon, summary, body;
  std::vector<std::string> actions;
  std::string desktopEntry;
};

// GDBus checks the arguments of an incoming call against this description before it calls onCall,
// so the format string there can rely on their types.
const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

// Runs the service on a thread of its own, because runStudyCheck blocks the test's thread in
// synchronous calls and would otherwise wait for a reply nobody could send. The constructor
// returns once the thread has tried to set up the service; the destructor stops the loop and
// joins.
class NotificationServer {
 public:
  // Read on the server's thread without being written under the mutex, so a test fills it before
  // it starts the check.
  std::vector<std::string> answers;  // per notification, in order: an action key or "close"

  NotificationServer() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // Calls to a registered object are dispatched in the context that was thread default at
      // registration, so this precedes it.
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      // g_bus_get_sync would hand out the connection shared by the whole process, the one the
      // check uses; connecting by address gives the service a separate one.
      char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      bus_ = address ? g_dbus_connection_new_for_address_sync(
                           address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                           nullptr, nullptr, &error)
                     : nullptr;
      g_free(address);
      if (bus_) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&NotificationServer::onCall, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // The object is registered before the name is requested, so a caller that finds the name
        // also finds Notify behind it.
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        ready_ = owned != nullptr;
      }
      if (error) g_error_free(error);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
      }
      started.notify_all();
      g_main_loop_run(loop_);
      if (bus_) g_object_unref(bus_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    started.wait(lock, [this] { return started_; });
  }
  ~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
    // Released after the join, since the thread still pops the context once its loop has ended.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Needs no lock: ready_ is written before started_ is set under the mutex, and the constructor
  // waits for started_ under the same mutex.
  bool ready() const { return ready_; }
  std::vector<Notified> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  static void onCall(GDBusConnection* bus, const char*, const char*, const char*, const char*, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 expire = 0;
    GVariant *actions = nullptr, *hints = nullptr;
    // The &s strings are borrowed from parameters and are not freed, while the two @ values are
    // new references, released below once their contents have been copied into n.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &expire);
    Notified n{app, icon, summary, body, {}, ""};
    gsize count = 0;
    // The array is ours but its strings belong to actions, hence g_free on the array alone and the
    // copies before actions is released.
    const char** keys = g_variant_get_strv(actions, &count);
    for (gsize i = 0; i < count; ++i) n.actions.push_back(keys[i]);
    g_free(keys);
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktopEntry = entry;
    g_variant_unref(actions);
    g_variant_unref(hints);
    guint32 id;
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->calls_.push_back(n);
      // Ids start at 101, so an id cannot be mistaken for a position in calls_.
      id = static_cast<guint32>(self->calls_.size()) + 100;
      // The call is already in calls_, so the first one has size 1 and takes answers[0]. With one
      // answer given, the second call has size 2, gets "" and sends no signal.
      answer = self->calls_.size() <= self->answers.size() ? self->answers[self->calls_.size() - 1] : "";
    }
    // The reply goes out first, so the caller is sent the id before a signal that names it.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    if (answer == "close") {
      g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                    "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
    } else if (!answer.empty()) {
      g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                    "ActionInvoked", g_variant_new("(us)", id, answer.c_str()), nullptr);
    }
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  // Started in the constructor's body, not in an initialiser, because the thread uses the mutex
  // and the condition declared after it.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started;
  bool started_ = false, ready_ = false;
  std::vector<Notified> calls_;
};

// A file that cannot be opened reads as "", which fails the comparisons below instead of throwing.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Three study times around kNow: s1 an hour past, s2 60 s ahead, s3 a day ahead. The tests expect
// the first two as due, so a reminder slightly in the future counts as well. The local texts are
// one hour ahead of UTC: kNow is 23:00 there, and s2 reads 23:01.
void writeReminders(const std::filesystem::path& folder) {
  Json list = Json::array();
  list.push_back({{"id", "s1"}, {"at", kNow - 3'600'000}, {"local", "2026-03-10T22:00:00"}, {"title", "Time to study"},
                  {"body", "Alpha · Review 1 · 30 min"}});
  list.push_back({{"id", "s2"}, {"at", kNow + 60'000}, {"local", "2026-03-10T23:01:00"}, {"title", "Time to study"},
                  {"body", "Beta · Study · 1 h"}});
  list.push_back({{"id", "s3"}, {"at", kNow + 86'400'000}, {"local", "2026-03-11T23:00:00"}, {"title", "Time to study"},
                  {"body", "Gamma · Review 2 · 30 min"}});
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // check reads it.
  std::ofstream(folder / "study-reminders.json") << list.dump();
}

// "later" answers 101 and "close" ends 102, so both are answered, the wait stops early and the
// program is not started.
TEST(StudyCheckRun, TwoDueRemindersAreShownOnceEach) {
  NotificationServer server;
  ASSERT_TRUE(server.ready()) << "run under dbus-run-session";
  server.answers = {"later", "close"};
  testing::TempFolder folder;
  writeReminders(folder.path());
  int started = 0;
  runStudyCheck({folder.path(), kNow, 1'200'000, [&] { ++started; }});

  auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].summary, "Time to study");
  EXPECT_EQ(calls[0].body, "Alpha · Review 1 · 30 min");
  EXPECT_EQ(calls[1].body, "Beta · Study · 1 h");
  EXPECT_EQ(calls[0].actions,
            (std::vector<std::string>{"default", "Open Tomelin", "open", "Open Tomelin", "later", "Later"}));
  EXPECT_EQ(calls[0].appName, "Tomelin");
  EXPECT_EQ(calls[0].desktopEntry, "app.leafnest.desktop");
  EXPECT_EQ(calls[0].icon, (folder.path() / "notification-icon.png").string());
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "notification-icon.png"));
  EXPECT_EQ(read(folder.path() / "study-check.log"), "2 due, 2 shown (at 1773180000000 ms)\n");
  EXPECT_EQ(read(folder.path() / "study-notified.json"), R"(["s1","s2"])");
  EXPECT_EQ(started, 0);

  // One second later s1 and s2 are in study-notified.json and s3 is still a day off, so no call is
  // added. The log holds just the new line: it is replaced, not appended to.
  runStudyCheck({folder.path(), kNow + 1000, 1'200'000, [&] { ++started; }});
  EXPECT_EQ(server.calls().size(), 2u);
  EXPECT_EQ(read(folder.path() / "study-check.log"), "nothing due among 3 study times (at 1773180001000 ms)\n");
}

TEST(StudyCheckRun, OpenTomelinStartsTheProgramAndEndsTheWait) {
  NotificationServer server;
  ASSERT_TRUE(server.ready()) << "run under dbus-run-session";
  server.answers = {"open"};  // the second notification is never answered
  testing::TempFolder folder;
  writeReminders(folder.path());
  int started = 0;
  // "open" on the first notification has to end the wait by itself; otherwise this call would last
  // the full 1'200'000 ms, 20 minutes.
  runStudyCheck({folder.path(), kNow, 1'200'000, [&] { ++started; }});
  EXPECT_EQ(server.calls().size(), 2u);
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace tomelin::host
