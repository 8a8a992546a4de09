// Book covers: decoding the picture a book carries (PNG, JPEG, GIF, BMP, WebP), and turning it into the
// stored cover, a JPEG data URL at most 360 px wide on a white background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelin::library {

// 8-bit RGBA, not premultiplied, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  int sourceWidth = 0;  // the size in the file, when it was decoded smaller (else 0)
  int sourceHeight = 0;
};

// Any failure, or a picture too large to hold, gives none. `maxWidthHint` lets JPEG decode at a
// reduced size when the picture is only needed that wide.
std::optional<Picture> decodePicture(std::string_view bytes, int maxWidthHint = 0);

// The cover from the book's own picture: none for no picture or any failure.
std::optional<std::string> coverFromPicture(std::string_view bytes);
std::optional<std::string> coverFromDecoded(const Picture& picture);

// Fills white under transparent pixels and scales to at most maxWidth (never enlarging).
Picture fitOnWhite(const Picture& picture, int maxWidth);

std::string encodeJpeg(const Picture& picture, int quality);  // throws on failure
std::string toDataUrl(std::string_view mediaType, std::string_view bytes);
// Base64 (white space ignored) to bytes; none when the text is not base64.
std::optional<std::string> decodeBase64(std::string_view text);
// The bytes of a base64 data URL; none when it is not one.
std::optional<std::string> fromDataUrl(std::string_view url);

}  // namespace tomelin::library
