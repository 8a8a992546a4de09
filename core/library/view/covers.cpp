/*
 * Makes the address of a book's cover and, for the answering side, takes a path and a stored data
 * URL apart again. coverAddress percent-encodes the id but coverBookId does not decode it, so the
 * path has to be decoded before it comes here.
 */
#include "core/library/view/covers.h"

#include "core/library/formats/cover_picture.h"

namespace tomelin::library {
namespace {

constexpr const char* kCoversPrefix = "/covers/";

std::string percentEncode(const std::string& text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte of 0x80 or more could otherwise be negative and index before
  // the start of the hex table. A space, 0x20, becomes "%20".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string coverAddress(const std::string& bookId, const std::string& updatedAt) {
  return kCoversPrefix + percentEncode(bookId) + "?v=" + percentEncode(updatedAt);
}

std::string coverTag(const std::string& updatedAt) {
  // Only the time's digits: a validator that no client or proxy could alter by decoding it.
  std::string tag;
  for (char c : updatedAt) {
    if (c >= '0' && c <= '9') tag += c;
  }
  return tag.empty() ? "0" : tag;
}

std::optional<std::string> coverBookId(const std::string& path) {
  std::string prefix = kCoversPrefix;
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string id = path.substr(prefix.size());
  if (id.find('/') != std::string::npos) return std::nullopt;
  return id;
}

std::optional<CoverFile> coverFile(const std::string& dataUrl) {
  // "data:image/jpeg;base64,…": only pictures are ever answered, whatever the row holds.
  const std::string scheme = "data:";
  auto semicolon = dataUrl.find(';');
  // Once the scheme has matched, the semicolon cannot lie before its end, so the length taken for
  // the type below is not negative.
  if (dataUrl.compare(0, scheme.size(), scheme) != 0 || semicolon == std::string::npos) return std::nullopt;
  std::string type = dataUrl.substr(scheme.size(), semicolon - scheme.size());
  if (type != "image/jpeg" && type != "image/png" && type != "image/webp" && type != "image/gif") return std::nullopt;
  auto bytes = fromDataUrl(dataUrl);
  if (!bytes) return std::nullopt;
  return CoverFile{type, std::move(*bytes)};
}

}  // namespace tomelin::library
