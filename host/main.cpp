// tomelin: the desktop program. Start-up, in this order: the reminder-check argument; the installed-copy
// stamp; single instance; the application context (the core, with the database's migrations for its SQL
// service) built on its own 8 MiB thread; then the window "main" with its services and the event loop,
// which ends when the window closes.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "core/service/core.h"
#include "core/service/memory.h"
#include "core/service/ui_files.h"
#include "core/store/app_folder.h"
#include "core/store/clock.h"
#include "core/study/reminder_agent.h"
#include "host/host_commands.h"
#include "host/native_services.h"
#include "host/startup.h"
#include "host/study_check.h"
#include "host/web_bridge.h"

namespace {

using namespace tomelin;

constexpr const char* kApplicationId = "app.leafnest.desktop";

// The study reminder check: a short run without window, single instance or database. "Open Tomelin"
// starts the program, which hands over to a running copy when there is one.
int runStudyCheck() {
  host::StudyCheckRun run;
  run.folder = store::appDataFolder();
  run.nowMs = store::SystemClock().nowMs();
  run.startProgram = [] {
    auto program = study::desktopProgramPath();
    std::string path = program ? *program : service::executablePath().string();
    char* argv[] = {path.data(), nullptr};
    g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);  // failure ignored
  };
  host::runStudyCheck(run);
  return 0;
}

struct Program {
  std::unique_ptr<service::Core> core;
  std::unique_ptr<host::WebBridge> bridge;
  GtkWindow* window = nullptr;
};

GtkWindow* createMainWindow(GtkApplication* app, Program& program) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Tomelin");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  auto ui = service::findUiFolder(service::executablePath());
  if (!ui) std::fprintf(stderr, "The user interface is not built yet (run `npm run build` in ui/)\n");
  program.bridge = std::make_unique<host::WebBridge>(*program.core, ui, program.core->dataFolder() / "webview");
  host::registerNativeServices(*program.bridge, GTK_WINDOW(window));
  host::registerHostCommands(*program.bridge, GTK_WINDOW(window));
  gtk_window_set_child(GTK_WINDOW(window), program.bridge->webView());
  program.bridge->load();
  return GTK_WINDOW(window);
}

// The first launch opens the window; a later launch hands its arguments over and this copy, ignoring
// them, brings its window forward: un-minimise, show, focus.
void showMainWindow(GApplication* app, Program& program) {
  if (!program.window) {
    program.window = createMainWindow(GTK_APPLICATION(app), program);
    gtk_window_present(program.window);
    return;
  }
  gtk_window_unminimize(program.window);
  gtk_widget_set_visible(GTK_WIDGET(program.window), TRUE);
  gtk_window_present(program.window);
}

int onCommandLine(GApplication* app, GApplicationCommandLine*, gpointer data) {
  showMainWindow(app, *static_cast<Program*>(data));
  return 0;
}

// Activation without a command line (D-Bus activation, a notification's action) shows the window too.
void onActivate(GApplication* app, gpointer data) { showMainWindow(app, *static_cast<Program*>(data)); }

}  // namespace

int main(int argc, char** argv) {
  service::keepFreedMemoryForReuse();
  if (host::isStudyCheck(argc, argv)) return runStudyCheck();
  host::installedCopyStamp();

  // Single instance first: a second copy only forwards its command line to the running one.
  GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::fprintf(stderr, "error while building the application: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
    g_object_unref(app);
    return 1;
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
  }

  Program program;
  program.core = host::buildContextOnLargeStack(
      [] { return std::make_unique<service::Core>(service::CoreConfig{store::appDataFolder(), nullptr}); });
  g_signal_connect(app, "command-line", G_CALLBACK(onCommandLine), &program);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &program);
  // A request to stop closes the program as closing its window would, so the core shuts down in order.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, [](gpointer data) -> gboolean {
      g_application_quit(G_APPLICATION(data));
      return G_SOURCE_CONTINUE;
    }, app);
  }
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  program.bridge.reset();
  g_object_unref(app);
  program.core.reset();
  return status;
}
