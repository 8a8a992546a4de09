// The files service: files under the application data folder, addressed by paths relative to it.
// Both programs (the desktop window and browser mode) answer these commands the same way. Binary book
// data is not meant to travel here: the user interface reads it by URL (desktop: app://tomelin/data/<path>,
// browser mode: /data/<path>?token=…), and both URL handlers use openInsideFolder() below.
//
// Commands (arguments → answer). `path` is always relative to the application data folder, with "/"
// between names; "" or "." names the folder itself where that makes sense. A path that is absolute,
// holds a ".." part, or leads through a link out of the folder is refused with
// "The path leaves the application data folder: <path>".
//   plugin:fs|read_text_file  {path}                    → the file's text (UTF-8)
//   plugin:fs|read_file       {path}                    → the file's bytes as standard base64 text
//   plugin:fs|write_text_file {path, contents: string}  → true; replaces the file, creating parent folders
//   plugin:fs|write_file      {path, data: base64 text} → true; the same for bytes
//   plugin:fs|exists          {path}                    → true or false
//   plugin:fs|mkdir           {path}                    → true; creates missing parent folders, and is
//                                                         content when the folder already exists
//   plugin:fs|remove          {path, recursive?: bool}  → true; a folder must be empty unless recursive;
//                                                         removing the folder itself is refused
//   plugin:fs|read_dir        {path}                    → [{name, isDirectory, isFile}] sorted by name
// Failures answer plain texts: "No such file or folder: <path>", "Not a file: <path>", "Not a folder:
// <path>", "The folder is not empty: <path>", or the system's own text for other I/O failures.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace tomelin::service {

// An open file descriptor, closed when the handle goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The absolute path of `relative` inside `folder`, or a CommandError when it would leave the folder
// (absolute path, a ".." part, a NUL, or a link whose target lies outside). The answer may name a file
// that does not exist yet.
std::filesystem::path resolveInsideFolder(const std::filesystem::path& folder, const std::string& relative);

// The same for the application data folder, which is created first when missing.
std::filesystem::path resolveDataPath(const std::filesystem::path& dataFolder, const std::string& relative);

// Opens `relative` inside `folder` with open(2) flags (O_RDONLY, O_DIRECTORY, O_PATH…) and makes sure the
// file opened is inside: the descriptor's own path is checked after opening, so a link swapped in after
// any earlier check is still caught. Refusals as resolveInsideFolder(); a file that cannot be opened
// (missing, not a folder where one was asked…) answers an empty handle with errno set.
FileHandle openInsideFolder(const std::filesystem::path& folder, const std::string& relative, int flags);

// Opens the folder `relative` inside `folder`, creating the missing ones one name at a time, each inside
// the folder opened just before it, so no link met on the way can lead the creation out. Refusals as
// resolveInsideFolder(); other failures are CommandErrors "Could not create the folder <relative>: …".
FileHandle makeFoldersInside(const std::filesystem::path& folder, const std::string& relative);

// For tests: called with the checked path just before openInsideFolder() opens it, the moment a link
// could be swapped in.
extern std::function<void(const std::filesystem::path&)> beforeOpenForTests;

}  // namespace tomelin::service
