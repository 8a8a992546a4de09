// Browser mode's way in for book files: the page cannot hand the core a path on the reader's disk, so it
// sends each chosen or dropped file's bytes, and the core imports the copy staged in the data folder.
//
//   POST /upload?batch=<id>&name=<file name>[&folder=<folder>]
//     header "Authorization: Bearer <token>", the file's raw bytes as the body (not a form). The query
//     values are percent-encoded UTF-8 (encodeURIComponent):
//     batch:  the page's id for one batch of files, [A-Za-z0-9-]{1,64}
//     name:   the file's name. Only its last component is kept ("a/b.epub" is staged as "b.epub"); an
//             empty name, "." or "..", control characters or invalid UTF-8 are refused. A very long name
//             is shortened, keeping its extension.
//     folder (optional): the folder the file lay in, relative to what the reader chose ("My Books/sub");
//             every part follows the name's rules.
//   → 200 {"ok": true, "result": {"path": "<absolute path of the staged copy>"}}
//     400/500 {"ok": false, "error": "<text>"}.
// The body is streamed to disk as it arrives, never held whole. The copy lands at
// uploads/<batch>/<folder>/<name> in the application data folder; a name already taken there gets " (2)",
// " (3)", … before its extension. A body cut off midway leaves no file. The page removes a batch's folder
// once the batch was imported; browser mode clears uploads/ when it starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tomelin::cli {

namespace http {
class Request;
struct Response;
}  // namespace http

inline constexpr const char* kUploadFolder = "uploads";

void receiveUpload(const std::filesystem::path& dataFolder, http::Request& req, http::Response& res);

// The name a file is staged under, or nothing when the given name is not usable (see above).
std::optional<std::string> stagedFileName(const std::string& given);

// Removes what earlier runs left in uploads/ (a batch cut short by a crash).
void clearUploads(const std::filesystem::path& dataFolder);

}  // namespace tomelin::cli
