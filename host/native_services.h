// The services only the desktop window can answer, on the GTK main thread: dialogs, the opener and the
// window (theme, focus, dropped files). Browser mode answers each of them with an error text.
//
// Commands (arguments → answer):
//   plugin:dialog|open     {multiple?: bool, directory?: bool, title?: string,
//                           filters?: [{name: string, extensions: ["epub", …]}]}
//                          → null when cancelled; else one absolute path, or a list of them when multiple
//   plugin:dialog|message  {message, title?, kind?: "info"|"warning"|"error", okLabel?} → true once closed
//   plugin:dialog|ask      {message, title?, kind?, okLabel?, cancelLabel?} → true (ok) or false
//   plugin:opener|open_url {url} → true; anything but an http or https link answers
//                          "Only web links (http or https) can be opened"
//   plugin:window|set_theme {theme: "light" | "dark" | null} → true; null follows the system again
//   plugin:window|theme      → "light" or "dark", as the window is drawn now
//   plugin:window|is_focused → true or false
// Events:
//   "window-focus"  {focused: bool} on every change of the window's focus
//   "drag-drop"     {type: "enter", paths: [absolute…], position: {x, y}}, {type: "over", position},
//                   {type: "leave"}, {type: "drop", paths: [absolute…], position}
#pragma once

#include <gtk/gtk.h>

namespace tomelin::host {

class WebBridge;

void registerNativeServices(WebBridge& bridge, GtkWindow* window);

}  // namespace tomelin::host
