/*
 * Answers the page's requests for dialogs, links, theme and focus through GTK, and reports window
 * events back to it. Registration ties command names to handlers that receive JSON arguments and a
 * reply. The link, theme and focus handlers reply before they return or throw a CommandError,
 * while the dialog handlers move the reply into a heap-held Pending that the response signal uses
 * and then frees. Focus changes and dragged files travel the other way, as events emitted through
 * the bridge, whose address the signal handlers keep.
 */
#include "host/native_services.h"

#include <memory>
#include <string>
#include <vector>

#include "core/service/registry.h"
#include "host/web_bridge.h"

namespace tomelin::host {

namespace {

using service::CommandError;
using service::arg;
using service::argOr;

// An unknown kind falls back to an information dialog instead of failing; the match is
// case-sensitive, so "Error" gives information too.
GtkMessageType messageType(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Holds a reply until a GTK signal answers it.
struct Pending {
  service::Reply reply;
};

// Returns as soon as the chooser is shown; the answer comes later from the response handler, so
// whatever that handler needs must live on the heap or on the chooser itself.
void openDialog(GtkWindow* window, const Json& args, service::Reply reply) {
  bool directory = argOr<bool>(args, "directory", false);
  bool multiple = argOr<bool>(args, "multiple", false);
  std::string title = argOr<std::string>(args, "title", directory ? "Choose a folder" : "Choose files");
  // A native chooser is no widget that GTK owns: the reference returned here keeps it alive while
  // it is open, and the response handler gives it up.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), window, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const Json& f : args["filters"]) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, argOr<std::string>(f, "name", "").c_str());
      for (const std::string& ext : argOr<std::vector<std::string>>(f, "extensions", {})) {
        // Suffixes are given without a dot and match in any letter case: "epub" also shows
        // BOOK.EPUB.
        gtk_file_filter_add_suffix(filter, ext.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      // The chooser holds its own reference to the filter, so the one from the constructor is
      // dropped here.
      g_object_unref(filter);
    }
  }
  auto* pending = new Pending{std::move(reply)};
  // The handler is a captureless lambda, as a C callback must be, so the flag travels as data on
  // the chooser.
  g_object_set_data_full(G_OBJECT(chooser), "multiple", GINT_TO_POINTER(multiple), nullptr);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     // Takes ownership back from the raw signal pointer, so the reply is freed on
                     // every way out. The chooser is destroyed below, so one response is all that
                     // uses it.
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       bool multiple = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "multiple"));
                       GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                       Json paths = Json::array();
                       for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                         auto* file = G_FILE(g_list_model_get_item(files, i));
                         // A file without a local path, such as one on some remote mounts, gives
                         // null and is left out: three chosen files with one of those answer two
                         // paths.
                         if (char* path = g_file_get_path(file)) {
                           paths.push_back(path);
                           g_free(path);
                         }
                         g_object_unref(file);
                       }
                       g_object_unref(files);
                       // With multiple set, the answer is a list even for a single file. Otherwise
                       // it is the first path, or null if no chosen file had a local one.
                       if (multiple) answer = paths;
                       else if (!paths.empty()) answer = paths[0];
                     }
                     pending->reply({true, answer, ""});
                     gtk_native_dialog_destroy(dialog);
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Serves both message and ask; the flag adds the cancel button and decides whether the pressed
// button matters to the answer.
void messageDialog(GtkWindow* window, const Json& args, service::Reply reply, bool ask) {
  std::string message = arg<std::string>(args, "message");
  // The text goes in through "%s", so a percent sign in a message like "50% done" is shown and not
  // read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             messageType(argOr<std::string>(args, "kind", "info")), GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), argOr<std::string>(args, "title", "Tomelin").c_str());
  if (ask) gtk_dialog_add_button(GTK_DIALOG(dialog), argOr<std::string>(args, "cancelLabel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), argOr<std::string>(args, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new Pending{std::move(reply)};
  g_object_set_data(G_OBJECT(dialog), "ask", GINT_TO_POINTER(ask));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     bool ask = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "ask"));
                     // Closing the window by other means sends a response other than OK, so a
                     // question then answers false, while a plain message answers true however it
                     // was closed.
                     pending->reply({true, ask ? Json(response == GTK_RESPONSE_OK) : Json(true), ""});
                     gtk_window_destroy(GTK_WINDOW(dialog));
                   }),
                   pending);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Gives an empty list when the value is absent or holds something other than files. The list still
// belongs to the GValue, so only the path strings are freed.
Json pathsOf(const GValue* value) {
  Json paths = Json::array();
  if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
  for (GSList* l = static_cast<GSList*>(g_value_get_boxed(value)); l; l = l->next) {
    if (char* path = g_file_get_path(G_FILE(l->data))) {
      paths.push_back(path);
      g_free(path);
    }
  }
  return paths;
}

Json position(double x, double y) { return {{"x", x}, {"y", y}}; }

}  // namespace

// The handlers keep the window pointer and the bridge's address without owning them, so both must
// stay valid for as long as commands or window signals can arrive.
void registerNativeServices(WebBridge& bridge, GtkWindow* window) {
  bridge.addNative("plugin:dialog|open", [window](const Json& args, service::Reply reply) { openDialog(window, args, reply); });
  bridge.addNative("plugin:dialog|message",
                   [window](const Json& args, service::Reply reply) { messageDialog(window, args, reply, false); });
  bridge.addNative("plugin:dialog|ask",
                   [window](const Json& args, service::Reply reply) { messageDialog(window, args, reply, true); });

  bridge.addNative("plugin:opener|open_url", [](const Json& args, service::Reply reply) {
    std::string url = arg<std::string>(args, "url");
    std::string scheme = url.substr(0, url.find(':'));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https")) {
      throw CommandError("Only web links (http or https) can be opened");
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      // The message is copied before g_clear_error frees it.
      std::string text = error ? error->message : "The browser could not be started";
      g_clear_error(&error);
      throw CommandError(text);
    }
    reply({true, true, ""});
  });

  // The system's own preference, restored when the page asks for no explicit theme.
  GtkSettings* settings = gtk_settings_get_default();
  gboolean systemDark = FALSE;
  // Read before the page can set a theme and captured by value; read later, it could return the
  // page's own choice instead of the system's.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &systemDark, nullptr);
  bridge.addNative("plugin:window|set_theme", [settings, systemDark](const Json& args, service::Reply reply) {
    Json theme = args.contains("theme") ? args["theme"] : Json(nullptr);
    if (!theme.is_null() && theme != "light" && theme != "dark") throw CommandError("Unknown theme: " + theme.dump());
    // A missing theme was turned into null above, so it restores the system's preference as well.
    gboolean dark = theme.is_null() ? systemDark : theme == "dark";
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    reply({true, true, ""});
  });
  bridge.addNative("plugin:window|theme", [settings](const Json&, service::Reply reply) {
    gboolean dark = FALSE;
    char* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    // A theme can be dark by name alone: "Adwaita-dark" answers "dark" even when the dark
    // preference is off.
    bool darkName = theme.size() >= 5 && (theme.ends_with("-dark") || theme.ends_with(":dark"));
    reply({true, (dark || darkName) ? "dark" : "light", ""});
  });
  bridge.addNative("plugin:window|is_focused", [window](const Json&, service::Reply reply) {
    reply({true, static_cast<bool>(gtk_window_is_active(window)), ""});
  });

  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
                     static_cast<WebBridge*>(data)->emit("window-focus", {{"focused", static_cast<bool>(gtk_window_is_active(w))}});
                   }),
                   &bridge);

  // Files dragged onto the window are the program's (the page shows its own drop overlay), so the drop
  // target listens before the web view does.
  GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  // Preloading fetches the file list while the drag is still over the window, so "enter" can name
  // the files. If the data has not arrived by then, the value is null and "enter" carries an empty
  // list.
  gtk_drop_target_set_preload(drop, TRUE);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
  g_signal_connect(drop, "enter", G_CALLBACK(+[](GtkDropTarget* target, double x, double y, gpointer data) -> GdkDragAction {
                     static_cast<WebBridge*>(data)->emit(
                         "drag-drop", {{"type", "enter"}, {"paths", pathsOf(gtk_drop_target_get_value(target))}, {"position", position(x, y)}});
                     return GDK_ACTION_COPY;
                   }),
                   &bridge);
  // Sends the position alone, as the files do not change during a drag.
  g_signal_connect(drop, "motion", G_CALLBACK(+[](GtkDropTarget*, double x, double y, gpointer data) -> GdkDragAction {
                     static_cast<WebBridge*>(data)->emit("drag-drop", {{"type", "over"}, {"position", position(x, y)}});
                     return GDK_ACTION_COPY;
                   }),
                   &bridge);
  g_signal_connect(drop, "leave", G_CALLBACK(+[](GtkDropTarget*, gpointer data) {
                     static_cast<WebBridge*>(data)->emit("drag-drop", {{"type", "leave"}});
                   }),
                   &bridge);
  g_signal_connect(drop, "drop",
                   G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double x, double y, gpointer data) -> gboolean {
                     static_cast<WebBridge*>(data)->emit(
                         "drag-drop", {{"type", "drop"}, {"paths", pathsOf(value)}, {"position", position(x, y)}});
                     // TRUE accepts the drop, even when none of the files had a local path.
                     return TRUE;
                   }),
                   &bridge);
  // The window takes ownership of the controller, so it is not unreferenced here.
  gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(drop));
}

}  // namespace tomelin::host
