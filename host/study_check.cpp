/*
 * Turns due study reminders into desktop notifications, and the reader's answers into at most one
 * start of the program. Signals are subscribed before the first notification is sent, and the log
 * and the memory are written before the wait begins. During the wait onSignal translates each
 * signal into an answer and hands it to Answers, which stops the loop once nothing more can change
 * the outcome. Loop, timeout and signal callbacks share a main context made for this one call.
 */
#include "host/study_check.h"

#include <gio/gio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/study/reminder_agent.h"

namespace tomelin::host {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kApplicationId = "app.leafnest.desktop";

// What the reader did with the notifications shown: the first answer per notification counts.
struct Answers {
  std::set<guint32> shown;
  std::set<guint32> answered;
  bool open = false;
  GMainLoop* loop = nullptr;

  // Notifications of other programs send the same signals, so ids not in shown are ignored. With
  // 101 and 102 shown, "later" on 101 leaves the loop running and a dismissal of 102 makes two of
  // two and ends it; "open" as the first answer to either ends it at once.
  void report(guint32 id, const std::string& answer) {
    if (!shown.count(id) || answered.count(id)) return;
    answered.insert(id);
    if (answer == "open") open = true;
    if (open || answered.size() == shown.size()) g_main_loop_quit(loop);
  }
};

void onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
              gpointer data) {
  auto* answers = static_cast<Answers*>(data);
  if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    // A click on the notification itself is its default action, which opens the program too.
    answers->report(id, g_strcmp0(key, "later") == 0 ? "later" : "open");
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // The reason is not looked at: a notification that expired counts as answered just like one
    // the reader closed.
    answers->report(id, "dismissed");
  }
}

std::string takeMessage(GError* error) {
  std::string text = error && error->message ? error->message : "unknown failure";
  g_clear_error(&error);
  return text;
}

}  // namespace

void runStudyCheck(const StudyCheckRun& run) {
  study::registerNotificationIdentity(run.folder);
  study::DueCheck check = study::findDueReminders(run.folder, run.nowMs);
  if (check.due.empty()) {
    study::writeCheckLog(run.folder, study::checkLogLine(check, 0, {}, run.nowMs));
    return;
  }

  // GDBus delivers signals to the context that is thread default when subscribing, so the push has
  // to come before the subscriptions, and the loop has to run on this same context.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Answers answers;
  answers.loop = g_main_loop_new(context, FALSE);
  std::vector<std::string> problems;

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  std::string busProblem = bus ? "" : takeMessage(error);
  std::vector<guint> subscriptions;
  if (bus) {
    // Listening starts before the first notification, so no answer can come unheard.
    for (const char* signal : {"ActionInvoked", "NotificationClosed"})
      subscriptions.push_back(g_dbus_connection_signal_subscribe(bus, kService, kService, signal, kPath, nullptr,
                                                                 G_DBUS_SIGNAL_FLAGS_NONE, onSignal, &answers, nullptr));
  }
  std::string icon = (run.folder / "notification-icon.png").string();
  for (const auto& reminder : check.due) {
    if (!bus) {
      problems.push_back(busProblem);
      continue;
    }
    const char* actions[] = {"default", "Open Tomelin", "open", "Open Tomelin", "later", "Later", nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kApplicationId));
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(icon.c_str()));
    // 0u replaces no earlier notification and -1 leaves the expiry to the service. g_variant_new
    // consumes the hints builder, so each reminder starts a fresh one.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, kService, "Notify",
        g_variant_new("(susss^asa{sv}i)", "Tomelin", 0u, icon.c_str(), reminder.title.c_str(), reminder.body.c_str(),
                      actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (!reply) {
      problems.push_back(takeMessage(error));
      continue;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    answers.shown.insert(id);
  }

  study::writeCheckLog(run.folder, study::checkLogLine(check, answers.shown.size(), problems, run.nowMs));
  study::rememberNotified(run.folder, check);

  // Signals that arrived during the sending are still queued in the context, so report first runs
  // when shown is complete.
  if (!answers.shown.empty() && run.waitMs > 0) {
    // g_timeout_add would attach to the global default context, which this loop does not run.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(run.waitMs));
    g_source_set_callback(timeout, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, answers.loop, nullptr);
    g_source_attach(timeout, context);
    g_main_loop_run(answers.loop);
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  if (answers.open && run.startProgram) run.startProgram();

  // The callbacks point at answers on this stack, so they are detached before the function
  // returns.
  for (guint s : subscriptions) g_dbus_connection_signal_unsubscribe(bus, s);
  if (bus) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(answers.loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace tomelin::host
