/*
 * Stores the raw body of a request as a file in a batch folder under the data folder and answers
 * with its path as JSON. receiveUpload checks the batch id, name, folder and content type before
 * it makes any folder, then claims a free file name and writes the body to it piece by piece. Once
 * the file exists, any failure removes it again, so a path is answered only for a body that
 * arrived whole.
 */
#include "cli/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli/http_server.h"
#include "core/library/formats/book_text.h"
#include "core/service/registry.h"
#include "core/service/file_commands.h"

namespace tomelin::cli {

namespace fs = std::filesystem;
using service::Json;

namespace {

// Longest staged name in bytes; file systems allow 255.
constexpr size_t kMaxNameBytes = 200;
// Longer folder texts are refused, not cut as file names are.
constexpr size_t kMaxFolderBytes = 2048;

// Judges a single path part; callers have already split at slashes. The unsigned char keeps UTF-8
// bytes above 0x7f from comparing as negative and being taken for control characters.
bool usablePart(const std::string& part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (unsigned char c : part) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return library::isValidUtf8(part);
}

// Cuts the stem so the whole name fits, at a character boundary, keeping a short extension.
std::string shortened(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  auto dot = name.rfind('.');
  // The extension counts its dot and may take 16 bytes; a leading dot, as in ".profile", starts no
  // extension.
  std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
  std::string stem = name.substr(0, name.size() - ext.size());
  // A 300-byte name ending in ".epub" keeps 195 bytes of stem. The stem is longer than that, so
  // stem[keep], the first byte cut, exists; while it continues a character, the cut moves back.
  size_t keep = kMaxNameBytes - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return stem.substr(0, keep) + ext;
}

// The id becomes a folder name, and without dots and slashes it can't be ".." or a longer path.
bool validBatch(const std::string& batch) {
  if (batch.empty() || batch.size() > 64) return false;
  for (char c : batch) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// "My Books/sub" → the same text when every part is usable; "" stays "".
std::optional<std::string> stagedFolder(const std::string& given) {
  const std::string* text = &given;
  if (text->size() > kMaxFolderBytes) return std::nullopt;
  std::string out;
  size_t start = 0;
  // start may equal the size, so the empty part after a closing slash is still seen and "a/" is
  // refused.
  while (start <= text->size() && !text->empty()) {
    size_t end = text->find_first_of("/\\", start);
    std::string part = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!usablePart(part)) return std::nullopt;
    // Either kind of slash is accepted and joined as "/": "a\b" becomes "a/b".
    out += (out.empty() ? "" : "/") + part;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

void answer(http::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The body is left unread: the server ends the connection after this answer.
void refuse(http::Response& res, int status, const std::string& error) {
  answer(res, status, {{"ok", false}, {"error", error}});
}

// Claims a free name in the opened folder: the given one, else "<stem> (2)<ext>", "<stem> (3)<ext>", …
int createFree(int folder, const std::string& name, std::string& claimed) {
  auto dot = name.rfind('.');
  std::string stem = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
  std::string ext = name.substr(stem.size());
  // At most 7 bytes are added, " (9999)", so a 200-byte name grows to 207 and stays under 255.
  for (int n = 1; n < 10000; ++n) {
    claimed = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    // O_EXCL makes the test and the creation one step, so two uploads of the same name can't get
    // the same file.
    int fd = ::openat(folder, claimed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // Set anew so the caller's strerror has a reason to name.
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<std::string> stagedFileName(const std::string& given) {
  const std::string* text = &given;
  // Drops any path sent with the name: "C:\Books\a.epub" becomes "a.epub", while "Books/" leaves
  // "" and is refused.
  auto slash = text->find_last_of("/\\");
  std::string name = slash == std::string::npos ? *text : text->substr(slash + 1);
  if (!usablePart(name)) return std::nullopt;
  return shortened(name);
}

void clearUploads(const fs::path& dataFolder) {
  std::error_code ec;
  fs::remove_all(dataFolder / kUploadFolder, ec);
}

void receiveUpload(const fs::path& dataFolder, http::Request& req, http::Response& res) {
  // Query values arrive decoded: a name holds any character once, "%" included.
  std::string batch = req.get_param_value("batch");
  if (!validBatch(batch)) return refuse(res, 400, "The upload needs a batch id of letters, digits and \"-\"");
  auto name = stagedFileName(req.get_param_value("name"));
  if (!name) return refuse(res, 400, "The file name can't be used");
  auto folder = stagedFolder(req.get_param_value("folder"));
  if (!folder) return refuse(res, 400, "The folder name can't be used");
  // Only the start is compared, since a boundary parameter follows the type.
  if (req.get_header_value("Content-Type").rfind("multipart/form-data", 0) == 0) return refuse(res, 415, "Send the file's bytes as they are, not as a form");

  // The file is created inside the opened batch folder, so no link met on the way can send it elsewhere.
  std::string relativeFolder = std::string(kUploadFolder) + "/" + batch + (folder->empty() ? "" : "/" + *folder);
  fs::path target;
  service::FileHandle into;
  try {
    target = service::resolveDataPath(dataFolder, relativeFolder + "/" + *name);
  } catch (const service::CommandError& e) {
    return refuse(res, 400, e.what());
  }
  try {
    into = service::makeFoldersInside(dataFolder, relativeFolder);
  } catch (const service::CommandError& e) {
    return refuse(res, 500, "Could not make room for " + *name + ": " + e.what());
  }
  std::string stagedName;
  int fd = createFree(into.get(), *name, stagedName);
  if (fd < 0) return refuse(res, 500, "Could not save " + *name + ": " + std::strerror(errno));
  // createFree may have picked another name than the one in target, so only the folder is taken
  // from it.
  fs::path staged = target.parent_path() / stagedName;

  int writeError = 0;
  bool received = req.readBody([&](const char* data, size_t length) {
    while (length > 0) {
      // write may take fewer bytes than asked, so the loop moves on by what was written.
      ssize_t written = ::write(fd, data, length);
      if (written < 0) {
        if (errno == EINTR) continue;
        writeError = errno;
        return false;
      }
      data += written;
      length -= static_cast<size_t>(written);
    }
    return true;
  });
  // Closing can report a late write failure; an earlier error is kept as the cause.
  if (::close(fd) != 0 && !writeError) writeError = errno;
  if (!received || writeError) {
    ::unlinkat(into.get(), stagedName.c_str(), 0);
    // Tested first, because a failed write also stops the reading and would otherwise pass for an
    // incomplete body.
    if (writeError) return refuse(res, 500, "Could not save " + *name + ": " + std::strerror(writeError));
    return refuse(res, 400, "The file " + *name + " did not arrive whole");
  }
  answer(res, 200, {{"ok", true}, {"result", {{"path", staged.string()}}}});
}

}  // namespace tomelin::cli
