// The host's own commands, answered by the desktop window (arguments → answer):
//   update_ready          → true when the installed program changed since this one started
//   restart_into_update   → ends this program; a detached shell waits up to 30 s for it to end, then
//                           starts the installed copy. Errors: "no install folder",
//                           "the new version was not found", or why the shell could not start
//   is_developer_copy     → true for the installed location or a build output folder
//   capture_page          → the visible web view as JPEG bytes (a Uint8Array in the page), within 2 s:
//                           "The picture of the page took too long", or the web view's failure text
//   open_in_mini_browser  {url, width, height, x, y} → nothing; an https YouTube link in a small app
//                           window of the default browser. Errors: "only YouTube links",
//                           "default browser not found", "default browser can't open small app windows",
//                           or why the browser could not start
// sync_study_reminders is a core command (core/study), so browser mode answers it too.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tomelin::host {

class WebBridge;

void registerHostCommands(WebBridge& bridge, GtkWindow* window);

// The rules behind the commands, apart from the window.
bool isDeveloperCopy(const std::optional<std::filesystem::path>& running, const std::filesystem::path& installed);
bool updateReady(const std::string& startStamp, const std::string& stampNow);
// True for an https address on YouTube's main domain, a subdomain of it, or its short-link domain.
bool isYoutubeLink(const std::string& url);
// The program of a desktop entry's Exec line: the quoted text when it starts with a quote, else its first word.
std::string execProgram(const std::string& exec);
// True for the browsers that open small app windows (the Chromium family).
bool opensAppWindows(const std::string& program);

}  // namespace tomelin::host
