/*
 * Locates the built user interface on disk and supplies the header values that go with its files.
 * The program's own path feeds the folder search, an environment variable can replace that search,
 * and content types come from a fixed table keyed by extension. A missing file or folder is
 * answered with an empty value rather than an exception.
 */
#include "core/service/ui_files.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

namespace tomelin::service {

namespace fs = std::filesystem;

// The pieces join into one string, so each directive but the last must keep its closing "; " or it
// runs into the next.
const char* const kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self' 'wasm-unsafe-eval'; "
    "style-src 'self' 'unsafe-inline' blob: data:; "
    "img-src 'self' blob: data:; "
    "font-src 'self' blob: data:; "
    "media-src 'self' blob: data:; "
    "connect-src 'self' blob: data:; "
    "worker-src 'self' blob:; "
    "frame-src 'self' blob: data: about:; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'none'";

fs::path executablePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

std::optional<fs::path> findUiFolder(const fs::path& executable) {
  std::error_code ec;
  auto holdsIndex = [&ec](const fs::path& folder) { return fs::is_regular_file(folder / "index.html", ec); };
  // A non-empty value decides alone: without an index.html there the search ends, with no fallback
  // to the places below.
  if (const char* env = std::getenv("TOMELIN_UI_DIR"); env && *env) {
    if (holdsIndex(env)) return fs::path(env);
    return std::nullopt;
  }
  fs::path folder = executable.parent_path();
  if (holdsIndex(folder / "ui")) return folder / "ui";
  for (; !folder.empty(); folder = folder.parent_path()) {
    if (holdsIndex(folder / "ui" / "dist")) return folder / "ui" / "dist";
    // The root folder is its own parent, so without this stop an absolute path would loop forever.
    if (folder == folder.parent_path()) break;
  }
  return std::nullopt;
}

std::string contentTypeFor(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".xhtml", "application/xhtml+xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".pdf", "application/pdf"},
      {".epub", "application/epub+zip"},
      {".zip", "application/zip"},
      {".cbz", "application/vnd.comicbook+zip"},
      {".bcmap", "application/octet-stream"},
  };
  std::string ext = file.extension().string();
  // The lookup ignores case: "app.min.JS" gives ".JS", then ".js". The parameter is unsigned
  // because tolower is undefined for negative characters.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace tomelin::service
