// The user interface's built files (ui/dist) as both programs serve them: where they are found, the
// content type of each file, and the content security policy sent with them. Serving itself is the
// programs' own (a custom URI scheme in the desktop window, HTTP in browser mode).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tomelin::service {

// The running program's file (/proc/self/exe).
std::filesystem::path executablePath();

// The folder holding the built index.html: $TOMELIN_UI_DIR when set; else "ui" beside the program (an
// installed copy); else the first "ui/dist" found walking up from the program's folder (a build inside
// the source tree). Nothing when none of them holds an index.html.
std::optional<std::filesystem::path> findUiFolder(const std::filesystem::path& executable);

// "text/javascript" for .js and .mjs (module scripts need it), "text/html; charset=utf-8", …;
// "application/octet-stream" when the extension is not known.
std::string contentTypeFor(const std::filesystem::path& file);

// Sent with every page of the user interface. Scripts run only from the program's own origin (no inline
// scripts, no eval; WebAssembly compiles), so a book document shown in a frame, which inherits this
// policy through blob: and srcdoc, can never run a script of its own.
extern const char* const kContentSecurityPolicy;

}  // namespace tomelin::service
